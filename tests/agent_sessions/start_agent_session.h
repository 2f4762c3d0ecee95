#pragma once

// Starts an agent session over `client` as the terminal does, waits for the agent's welcome and
// leaves the session running: the id the agent gave it. `hello` adds fields to the hello frame.

#include <QObject>
#include <QString>
#include <memory>

#include "core/session/agent_session.h"
#include "core/ssh/ssh_channel.h"
#include "core/ssh/ssh_client.h"
#include "core/util/json.h"
#include "ostrel_core/frames.h"
#include "support/test_support.h"

namespace ostrel::test {

inline QString startAgentSession(const std::shared_ptr<SshClient>& client, const QString& name, Json hello = Json::object()) {
    auto channel = waitFor(client->openExec(AgentSession::command()));
    FrameParser parser;
    QString id;
    QObject::connect(channel.get(), &SshChannel::stdoutData, channel.get(), [&](const QByteArray& data) {
        for (const Frame& frame :
             parser.add(ByteView(reinterpret_cast<const std::uint8_t*>(data.constData()), data.size())))
            if (frame.type() == FrameType::welcome) id = QString::fromStdString(frame.json()["session"]);
    });
    channel->start();
    Json fields{{"v", 1}, {"session", "new"}, {"name", name.toStdString()}, {"cols", 80}, {"rows", 24}};
    fields.update(hello);
    const Bytes frame = encodeJson(FrameType::hello, fields);
    channel->write(QByteArray(reinterpret_cast<const char*>(frame.data()), frame.size()));
    EXPECT_TRUE(waitUntil([&] { return !id.isEmpty(); }));
    QObject::disconnect(channel.get(), nullptr, channel.get(), nullptr);
    channel->close();
    client->close();
    return id;
}

}  // namespace ostrel::test

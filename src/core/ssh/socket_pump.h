#pragma once

// Carries the bytes of a connection made through a jump host: one end of a socket pair is
// the inner SSH session's transport, the other end is pumped to and from a forwarded
// channel of the jump host's connection. Each direction stops reading while the other side
// is backed up, so neither buffers without end.

#include <QByteArray>
#include <QObject>
#include <memory>

class QSocketNotifier;

namespace ostrel {

class SshChannel;

class SocketPump : public QObject {
    Q_OBJECT

public:
    // Takes over `socket` (closed with the pump) and the channel (closed with the pump).
    SocketPump(int socket, std::shared_ptr<SshChannel> channel);
    ~SocketPump() override;

private:
    void readSocket();
    void writeSocket();
    void fromChannel(const QByteArray& data);
    void channelEnded();
    void updateNotifiers();

    int socket_;
    std::shared_ptr<SshChannel> channel_;
    std::unique_ptr<QSocketNotifier> readNotifier_;
    std::unique_ptr<QSocketNotifier> writeNotifier_;
    QByteArray toSocket_;
    bool channelEnded_ = false;
    bool socketEof_ = false;
};

}  // namespace ostrel

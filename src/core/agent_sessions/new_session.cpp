#include "core/agent_sessions/new_session.h"

namespace ostrel {

NewSession NewSession::fromTemplate(const SessionTemplate& sessionTemplate, const QStringList& names) {
    NewSession request;
    QString name = sessionTemplate.name;
    // Bounded by the number of names: one of the first names.size() + 2 candidates is free.
    for (qsizetype n = 2; names.contains(name); ++n)
        name = sessionTemplate.name + u'-' + QString::number(n);
    request.name = name;
    request.dir = sessionTemplate.dir;
    request.mkdir = sessionTemplate.dir.has_value();
    request.cmd = sessionTemplate.cmd.value_or(QString());
    return request;
}

}  // namespace ostrel

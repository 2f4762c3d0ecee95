#pragma once

// The key files and registry exports in tests/data/import, made by ssh-keygen, puttygen,
// openssl and Wine's regedit (see make-fixtures.sh and make-more-fixtures.sh there).

#include <QFile>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace ostrel::test {

inline QString importData(const QString& name) {
    return QStringLiteral(OSTREL_IMPORT_DATA "/") + name;
}

inline QByteArray importBytes(const QString& name) {
    QFile file(importData(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

inline const QString kFixturePassphrase = QStringLiteral("correct horse");

struct KeyFixture {
    QString file;
    std::optional<QString> type;  // what puttygen -l names (PuTTY files only)
    QString fingerprint;          // what ssh-keygen -l or puttygen -l prints
    bool encrypted() const {
        return file.contains(QStringLiteral("-enc")) || file.contains(QStringLiteral("3des"));
    }
};

// Every line of expected-fp.txt and expected-fp-more.txt: "file [type] SHA256:…".
inline std::vector<KeyFixture> keyFixtures() {
    std::vector<KeyFixture> fixtures;
    for (const char* list : {"expected-fp.txt", "expected-fp-more.txt"}) {
        const QString text = QString::fromUtf8(importBytes(QString::fromLatin1(list)));
        for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList fields = line.split(u' ', Qt::SkipEmptyParts);
            KeyFixture fixture;
            fixture.file = fields.first();
            fixture.fingerprint = fields.last();
            if (fields.size() == 3) fixture.type = fields[1];
            fixtures.push_back(fixture);
        }
    }
    return fixtures;
}

// The fixtures of key types we log in with.
inline std::vector<KeyFixture> usableKeyFixtures() {
    std::vector<KeyFixture> usable;
    for (const KeyFixture& fixture : keyFixtures())
        if (fixture.type != QStringLiteral("ssh-dss")) usable.push_back(fixture);
    return usable;
}

}  // namespace ostrel::test

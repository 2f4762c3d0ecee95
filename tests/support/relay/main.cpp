// The relay stand-in as a program, for trying the app against a relay by hand: prints its
// base URL and writes its CA certificate to the file named by the only argument.

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

#include "support/relay/relay_standin.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CA-FILE\n", argv[0]);
        return 2;
    }
    ostrel::test::RelayStandIn relay;
    relay.start();
    QFile ca(QString::fromLocal8Bit(argv[1]));
    if (!ca.open(QIODevice::WriteOnly) || ca.write(relay.caCertificate().toPem()) < 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    ca.close();
    std::printf("%s\n", relay.baseUrl().toUtf8().constData());
    std::fflush(stdout);
    return app.exec();
}

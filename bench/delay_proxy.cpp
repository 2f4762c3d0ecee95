/*
 * Accepts TCP connections on loopback, opens a matching one to the target port and passes the
 * bytes on a fixed delay late. The relay lives on the proxy's own thread, as do the sockets and
 * pipes it makes. Once the outgoing side connects, a pair gets two pipes, one per direction; each
 * stamps the chunks it reads with a due time, queues them and writes them out from a timer.
 */
#include "delay_proxy.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <deque>

namespace ostrel::bench {

namespace {

// One direction of one connection: what `from` sends reaches `to` after the delay.
class DelayedPipe : public QObject {
public:
    DelayedPipe(QTcpSocket* from, QTcpSocket* to, qint64 delayNs, QObject* parent)
        : QObject(parent), from_(from), to_(to), delayNs_(delayNs) {
        clock_.start();
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, &DelayedPipe::release);
        connect(from_, &QTcpSocket::readyRead, this, &DelayedPipe::take);
        // Reads what is left first, then marks the end; arm() closes the far side only once the
        // queue is empty.
        connect(from_, &QTcpSocket::disconnected, this, [this] {
            take();
            ended_ = true;
            arm();
        });
    }

private:
    void take() {
        if (!from_->isOpen()) return;
        const QByteArray bytes = from_->readAll();
        if (bytes.isEmpty()) return;
        // With a 20 ms delay, a chunk read at 3 ms is due at 23 ms. The delay is constant, so the
        // queue stays sorted by due time and only its front needs checking.
        queue_.push_back({clock_.nsecsElapsed() + delayNs_, bytes});
        arm();
    }

    void release() {
        const qint64 now = clock_.nsecsElapsed();
        while (!queue_.empty() && queue_.front().first <= now) {
            to_->write(queue_.front().second);
            queue_.pop_front();
        }
        arm();
    }

    void arm() {
        if (queue_.empty()) {
            if (ended_) to_->disconnectFromHost();
            return;
        }
        const qint64 waitNs = queue_.front().first - clock_.nsecsElapsed();
        // Rounds up to whole milliseconds, so 2.3 ms left becomes 3 and the timer does not spin on
        // zero waits; overdue chunks give 0. A running timer is replaced only by an earlier
        // deadline.
        if (!timer_.isActive() || waitNs < timer_.remainingTime() * 1000000LL)
            timer_.start(int(std::max<qint64>(0, (waitNs + 999999) / 1000000)));
    }

    QTcpSocket* from_;
    QTcpSocket* to_;
    qint64 delayNs_;
    QElapsedTimer clock_;
    QTimer timer_;
    std::deque<std::pair<qint64, QByteArray>> queue_;
    bool ended_ = false;
};

}  // namespace

class DelayRelay : public QObject {
public:
    DelayRelay(int targetPort, qint64 delayNs) : targetPort_(targetPort), delayNs_(delayNs) {}

    int listen() {
        server_ = new QTcpServer(this);
        connect(server_, &QTcpServer::newConnection, this, &DelayRelay::accept);
        server_->listen(QHostAddress::LocalHost, 0);
        return server_->serverPort();
    }

private:
    void accept() {
        while (QTcpSocket* in = server_->nextPendingConnection()) {
            auto* out = new QTcpSocket(in);
            for (QTcpSocket* s : {in, out}) s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            // Bytes from the client wait in the socket until the server side is connected.
            connect(out, &QTcpSocket::connected, in, [this, in, out] {
                new DelayedPipe(in, out, delayNs_, in);
                new DelayedPipe(out, in, delayNs_, in);
                // Bytes that came before the pipes existed have already signalled, so the signal
                // is repeated to make take() fetch them.
                if (in->bytesAvailable() > 0) Q_EMIT in->readyRead();
            });
            connect(in, &QTcpSocket::disconnected, in, [in] { in->deleteLater(); });
            out->connectToHost(QHostAddress::LocalHost, quint16(targetPort_));
        }
    }

    int targetPort_;
    qint64 delayNs_;
    QTcpServer* server_ = nullptr;
};

DelayProxy::DelayProxy(int targetPort, std::chrono::milliseconds delay) {
    relay_ = new DelayRelay(targetPort, std::chrono::nanoseconds(delay).count());
    relay_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, relay_, &QObject::deleteLater);
    thread_.start();
    // The server must be created on the relay's thread, so listen() runs there; blocking until it
    // returns fills port_ before the constructor ends.
    QMetaObject::invokeMethod(relay_, [this] { return relay_->listen(); }, Qt::BlockingQueuedConnection, &port_);
}

DelayProxy::~DelayProxy() {
    thread_.quit();
    thread_.wait();
}

}  // namespace ostrel::bench

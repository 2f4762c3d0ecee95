#pragma once

// A TCP relay on 127.0.0.1 that holds every byte for a fixed time in each direction: a
// long link on loopback. It runs on a thread of its own so that it never waits for the
// event loop of the program being measured.

#include <QThread>
#include <chrono>
#include <memory>

namespace ostrel::bench {

class DelayRelay;

class DelayProxy {
public:
    DelayProxy(int targetPort, std::chrono::milliseconds delay);
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    int port() const { return port_; }

private:
    QThread thread_;
    DelayRelay* relay_ = nullptr;
    int port_ = 0;
};

}  // namespace ostrel::bench

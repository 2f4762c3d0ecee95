/*
 * Runs jobs on a pool of four threads, either freely or one at a time per key. startSerialized
 * queues a job and starts a worker only if that key has none; the worker then drains the queue
 * until it is empty.
 */
#include "core/async/background.h"

#include <deque>
#include <mutex>
#include <unordered_map>

namespace ostrel {

QThreadPool& ioPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(4);
        return p;
    }();
    return *pool;
}

namespace detail {

namespace {

// Jobs of one key, run by at most one worker at a time.
struct SerialQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    bool running = false;
};

// Entries stay in the table, so a key keeps the same queue, and with it the order of its jobs.
std::shared_ptr<SerialQueue> queueFor(const QString& key) {
    static std::mutex tableMutex;
    static std::unordered_map<QString, std::shared_ptr<SerialQueue>> table;
    std::lock_guard lock(tableMutex);
    auto& queue = table[key];
    if (!queue) queue = std::make_shared<SerialQueue>();
    return queue;
}

void drain(const std::shared_ptr<SerialQueue>& queue) {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(queue->mutex);
            // Clearing `running` under the same lock as the empty check matters: a job pushed in
            // between would otherwise wait with no worker.
            if (queue->jobs.empty()) {
                queue->running = false;
                return;
            }
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
        }
        // Run without the lock, so other threads, or the job itself, can queue more under this key
        // meanwhile.
        job();
    }
}

}  // namespace

void startOnIoPool(std::function<void()> job) {
    ioPool().start(std::move(job));
}

void startSerialized(const QString& key, std::function<void()> job) {
    auto queue = queueFor(key);
    {
        std::lock_guard lock(queue->mutex);
        queue->jobs.push_back(std::move(job));
        if (queue->running) return;
        queue->running = true;
    }
    ioPool().start([queue] { drain(queue); });
}

}  // namespace detail
}  // namespace ostrel

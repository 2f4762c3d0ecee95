#pragma once

#include <deque>

#include "core/files/transfer_queue.h"
#include "files_test_support.h"
#include "support/fake_clock.h"

namespace ostrel::test {

// A queue whose conflict questions are answered from a list and recorded.
struct QueueHarness {
    explicit QueueHarness(Clock& clock = Clock::system())
        : queue(
              [this](TransferQueue::JobPtr job, FsEntry existing) {
                  asked.push_back({job, existing});
                  std::optional<ConflictChoice> answer;
                  if (!answers.empty()) {
                      answer = answers.front();
                      answers.pop_front();
                  }
                  return readyTask(answer);
              },
              [this](TransferQueue::JobPtr job) { finished.push_back(job); }, clock) {
        QObject::connect(&queue, &TransferQueue::changed, [this] {
            ++notifications;
            if (onChange) onChange();
        });
    }

    // Runs the event loop until no job is left to run.
    void runAll(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        auto idle = waitUntilTask([this] { return !queue.pumping(); });
        waitFor(idle, limit);
    }

    struct Question {
        TransferQueue::JobPtr job;
        FsEntry existing;
    };
    std::deque<std::optional<ConflictChoice>> answers;
    std::vector<Question> asked;
    std::vector<TransferQueue::JobPtr> finished;
    int notifications = 0;
    std::function<void()> onChange;
    TransferQueue queue;
};

// The temporary files a copy leaves in a folder (there must never be any).
inline QStringList leftovers(const QString& folder) {
    return folderNames(folder).filter(QStringLiteral(".ostrel-"));
}

}  // namespace ostrel::test

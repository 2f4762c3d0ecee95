#pragma once

// A session's output, addressed by its byte offset in the session's output stream. Only the
// newest `capacity` bytes are kept: in a file used as a ring (so that the history survives a
// restart of the daemon), or in memory when the user keeps no history on disk.

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::agent {

class HistoryRing {
public:
    // In memory.
    explicit HistoryRing(std::uint64_t capacity);
    // In the file at `path` (made with mode 0600), continuing at [start, end) when the file
    // already holds that part of the stream. Throws std::runtime_error when it cannot be opened.
    HistoryRing(const std::string& path, std::uint64_t capacity, std::uint64_t start,
                std::uint64_t end);
    ~HistoryRing();
    HistoryRing(const HistoryRing&) = delete;
    HistoryRing& operator=(const HistoryRing&) = delete;

    void append(const char* data, std::size_t size);
    // Up to `max` bytes from `offset` (which must lie in [start, end]).
    std::string read(std::uint64_t offset, std::size_t max) const;

    std::uint64_t start() const { return start_; }  // the oldest byte still kept
    std::uint64_t end() const { return end_; }      // the offset of the next byte
    std::uint64_t capacity() const { return capacity_; }
    bool onDisk() const { return fd_ >= 0; }

private:
    std::uint64_t capacity_;
    std::uint64_t start_ = 0;
    std::uint64_t end_ = 0;
    int fd_ = -1;
    std::vector<char> memory_;
};

}  // namespace ostrel::agent

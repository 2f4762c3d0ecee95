/*
 * Keeps the newest bytes of an output stream in a ring, either in a file or in memory. Both forms
 * share one rule: the byte at stream offset n lives at position n % capacity_. append moves end_
 * forward and drags start_ along, and read serves ranges between the two. A valid fd_ selects the
 * file form.
 */
#include "agent/history_ring.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace ostrel::agent {

HistoryRing::HistoryRing(std::uint64_t capacity) : capacity_(capacity) {}

HistoryRing::HistoryRing(const std::string& path, std::uint64_t capacity, std::uint64_t start,
                         std::uint64_t end)
    : capacity_(capacity) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) throw std::runtime_error("cannot open the history file");
    // The order of the test keeps the unsigned subtraction from wrapping. A range that cannot be
    // right is dropped, and the stream then starts empty at offset 0.
    if (start <= end && end - start <= capacity) {
        start_ = start;
        end_ = end;
    }
}

HistoryRing::~HistoryRing() {
    if (fd_ >= 0) ::close(fd_);
}

void HistoryRing::append(const char* data, std::size_t size) {
    // Only the last `capacity` bytes of a huge write can be kept.
    if (size > capacity_) {
        const std::size_t skipped = size - static_cast<std::size_t>(capacity_);
        // end_ still counts the skipped bytes, so offsets stay true to the stream. With capacity 0
        // this leaves size at 0, and the loop never reaches the modulo.
        end_ += skipped;
        data += skipped;
        size -= skipped;
    }
    // The memory ring grows with its content, up to the capacity.
    if (fd_ < 0) {
        const auto need = static_cast<std::size_t>(std::min<std::uint64_t>(capacity_, end_ + size));
        if (memory_.size() < need) memory_.resize(need);
    }
    std::size_t done = 0;
    while (done < size) {
        // Each piece stops at the ring's edge. With capacity 10, end_ 8 and 5 bytes to store, 2 go
        // to position 8 and 3 to position 0.
        const std::uint64_t at = (end_ + done) % capacity_;
        const std::size_t piece = static_cast<std::size_t>(
            std::min<std::uint64_t>(size - done, capacity_ - at));
        if (fd_ >= 0) {
            // A full disk loses history, never the session.
            for (std::size_t written = 0; written < piece;) {
                const ssize_t n = ::pwrite(fd_, data + done + written, piece - written,
                                           static_cast<off_t>(at + written));
                if (n <= 0) break;
                written += static_cast<std::size_t>(n);
            }
        } else {
            std::memcpy(memory_.data() + at, data + done, piece);
        }
        done += piece;
    }
    // Moves on even when a write to the file failed, so later output keeps its right offset.
    end_ += size;
    if (end_ - start_ > capacity_) start_ = end_ - capacity_;
}

std::string HistoryRing::read(std::uint64_t offset, std::size_t max) const {
    // An offset older than start_ is moved up to it, so the result may begin later than asked;
    // compare with start() to notice that.
    offset = std::clamp(offset, start_, end_);
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(max, end_ - offset));
    std::string out(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const std::uint64_t at = (offset + done) % capacity_;
        const std::size_t piece = static_cast<std::size_t>(
            std::min<std::uint64_t>(size - done, capacity_ - at));
        if (fd_ >= 0) {
            std::size_t got = 0;
            while (got < piece) {
                const ssize_t n = ::pread(fd_, out.data() + done + got, piece - got,
                                          static_cast<off_t>(at + got));
                if (n <= 0) break;  // a hole or a short file reads as zero bytes
                got += static_cast<std::size_t>(n);
            }
        } else {
            std::memcpy(out.data() + done, memory_.data() + at, piece);
        }
        done += piece;
    }
    return out;
}

}  // namespace ostrel::agent

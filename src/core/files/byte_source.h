#pragma once

// A stream of byte chunks that the consumer pulls one at a time, so a slow writer slows the
// reader down instead of chunks piling up in memory.

#include <QByteArray>
#include <functional>
#include <memory>
#include <optional>

#include "core/async/task.h"

namespace ostrel {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The next chunk, or nothing at the end. Fails with the reader's error.
    virtual Task<std::optional<QByteArray>> next() = 0;
    // Releases what the stream holds open. May be called more than once, also mid-stream.
    virtual Task<void> close() = 0;
};

// Passes the chunks of `inner` on, calling `onChunk` before handing each one out (it may
// throw to stop the stream).
class ObservedSource final : public ByteSource {
public:
    using OnChunk = std::function<void(const QByteArray&)>;
    ObservedSource(std::shared_ptr<ByteSource> inner, OnChunk onChunk)
        : inner_(std::move(inner)), onChunk_(std::move(onChunk)) {}

    Task<std::optional<QByteArray>> next() override;
    Task<void> close() override { return inner_->close(); }

private:
    static Task<std::optional<QByteArray>> pass(std::shared_ptr<ByteSource> inner, OnChunk onChunk);
    std::shared_ptr<ByteSource> inner_;
    OnChunk onChunk_;
};

// Chunks from memory (tests, small files).
class BufferSource final : public ByteSource {
public:
    explicit BufferSource(std::vector<QByteArray> chunks) : chunks_(std::move(chunks)) {}
    Task<std::optional<QByteArray>> next() override;
    Task<void> close() override { return readyTask(); }

private:
    std::vector<QByteArray> chunks_;
    std::size_t at_ = 0;
};

}  // namespace ostrel

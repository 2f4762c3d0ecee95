/*
 * Implements two pull streams, one wrapping another source and one in memory.
 */
#include "core/files/byte_source.h"

namespace ostrel {

Task<std::optional<QByteArray>> ObservedSource::next() {
    return pass(inner_, onChunk_);
}

// Static, with by-value parameters: the coroutine frame owns both, so the ObservedSource may die
// mid-pull.
Task<std::optional<QByteArray>> ObservedSource::pass(std::shared_ptr<ByteSource> inner, OnChunk onChunk) {
    auto chunk = co_await inner->next();
    if (chunk && onChunk) onChunk(*chunk);
    co_return chunk;
}

Task<std::optional<QByteArray>> BufferSource::next() {
    if (at_ >= chunks_.size()) return readyTask(std::optional<QByteArray>());
    return readyTask(std::optional<QByteArray>(chunks_[at_++]));
}

}  // namespace ostrel

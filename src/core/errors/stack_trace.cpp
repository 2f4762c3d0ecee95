/*
 * Records raw return addresses when an error is made and turns them into readable names only when
 * lines() is called, which keeps capture() cheap.
 */
#include "core/errors/stack_trace.h"

#include <execinfo.h>

#include <cstdlib>
#include <memory>

#include "core/errors/type_name.h"

namespace ostrel {

namespace {

// backtrace_symbols gives "module(mangled+0x12) [0xaddr]": keep the demangled function
// name when there is one, else the module and offset.
QString describeFrame(const char* symbol) {
    QString text = QString::fromLocal8Bit(symbol);
    const qsizetype open = text.indexOf(u'(');
    const qsizetype plus = text.indexOf(u'+', open);
    // In "app(_Z3foov+0x12) [0x1]" the name between the bracket and the plus is demangled;
    // "app(+0x12) [0x1]" has none there and gives "app(+0x12)".
    if (open < 0 || plus <= open + 1) return text.section(u' ', 0, 0);
    const QByteArray mangled = text.mid(open + 1, plus - open - 1).toLocal8Bit();
    return demangled(mangled.constData());
}

}  // namespace

StackTrace StackTrace::capture(int skipFrames) {
    StackTrace trace;
    std::array<void*, 16 + 8> raw{};
    const int count = backtrace(raw.data(), static_cast<int>(raw.size()));
    // capture(2) starts at raw[3]; the minimum keeps a short stack in range.
    const int skip = std::min(count, skipFrames + 1);  // +1: this function
    for (int i = skip; i < count && trace.size_ < static_cast<int>(trace.frames_.size()); ++i)
        trace.frames_[trace.size_++] = raw[i];
    return trace;
}

QStringList StackTrace::lines(int maxLines) const {
    QStringList result;
    const int count = std::min(size_, maxLines);
    if (count <= 0) return result;
    // backtrace_symbols returns a single malloc'd block holding the strings too, so one free
    // releases everything.
    std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames_.data(), count),
                                                         &std::free);
    if (!symbols) return result;
    for (int i = 0; i < count; ++i) result << describeFrame(symbols.get()[i]);
    return result;
}

}  // namespace ostrel

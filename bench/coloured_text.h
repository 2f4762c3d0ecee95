#pragma once

// Coloured terminal output like `ls --color` and compiler logs: lines of about 80 columns
// with a colour change every word, in the 16 colours, bold, the 256 colours and true colour.

#include <QByteArray>

namespace ostrel::bench {

// One line of exactly `width` columns, ending in CR LF; `n` varies the content.
inline QByteArray colouredLine(int n, int width = 80) {
    static const char* const colours[] = {
        "\x1b[0m",         "\x1b[1;34m",      "\x1b[1;32m",           "\x1b[31m",
        "\x1b[38;5;208m",  "\x1b[1;33;44m",   "\x1b[38;2;120;200;80m", "\x1b[36m",
    };
    static const char* const words[] = {"README.md", "src",    "deploy.sh",     "build",
                                        "main.cpp",  "notes",  "release.tar.gz", "lib",
                                        "tests",     "Makefile"};
    QByteArray line;
    int used = 0;
    for (int i = 0; used < width; ++i) {
        QByteArray word = QByteArray(words[(n * 3 + i) % 10]) + "  ";
        if (used + word.size() > width) word = QByteArray(width - used, '.');
        line += colours[(n * 5 + i) % 8];
        line += word;
        line += "\x1b[0m";
        used += int(word.size());
    }
    line += "\r\n";
    return line;
}

// At least `bytes` of coloured lines.
inline QByteArray colouredText(qsizetype bytes) {
    QByteArray text;
    text.reserve(bytes + 1024);
    for (int n = 0; text.size() < bytes; ++n) text += colouredLine(n);
    text.truncate(bytes);
    return text;
}

}  // namespace ostrel::bench

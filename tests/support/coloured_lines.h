#pragma once

// Test output like `ls --color`: lines of 80 columns with a colour change every few words.

#include <QByteArray>

namespace ostrel::test {

// One line of exactly 80 columns, without a line end; `n` varies the content.
inline QByteArray colouredLine(int n) {
    static const char* const colours[] = {"\x1b[0m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[31m",
                                          "\x1b[38;5;208m", "\x1b[38;2;120;200;80m"};
    static const char* const words[] = {"README.md", "src", "deploy.sh", "build", "main.cpp",
                                        "notes.txt"};
    QByteArray line;
    int width = 0;
    for (int i = 0; width < 80; ++i) {
        const char* word = words[(n + i) % 6];
        QByteArray w = QByteArray(word) + "  ";
        if (width + w.size() > 80) w = QByteArray(80 - width, 'x');
        line += colours[(n * 7 + i) % 6] + w + "\x1b[0m";
        width += int(w.size());
    }
    return line;
}

}  // namespace ostrel::test

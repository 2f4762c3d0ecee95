#!/usr/bin/env python3
"""Writes the seeds of the terminal_output fuzz target into fuzz/corpus/terminal_output.

Escape-heavy output of the kinds servers send (colours, cursor moves, scroll regions, the
alternate screen, titles, queries, strings left open), wide and combined characters, and
one long line of about 100 KB. Run again after changing it; the files are committed.
"""

import pathlib

ESC = b"\x1b"
CSI = ESC + b"["
OSC = ESC + b"]"
DCS = ESC + b"P"
ST = ESC + b"\\"


def colours():
    out = bytearray()
    for i in range(256):
        out += CSI + b"38;5;%dm" % i + CSI + b"48;5;%dm#" % (255 - i)
        out += CSI + b"38;2;%d;%d;%dm*" % (i, 255 - i, i // 2)
        if i % 32 == 31:
            out += CSI + b"0m\r\n"
    out += CSI + b"1;3;4;5;7;9;21;53mstyles" + CSI + b"0m\r\n"
    return bytes(out)


def screen_moves():
    out = bytearray()
    out += CSI + b"2J" + CSI + b"H"
    out += CSI + b"5;15r"  # a scroll region
    for row in range(40):
        out += CSI + b"%d;%dH" % (row % 30 + 1, row * 3 % 90 + 1) + b"row %d" % row
        out += CSI + b"2L" + CSI + b"M" + CSI + b"3@" + CSI + b"2P" + CSI + b"K" + ESC + b"D" + ESC + b"M"
    out += CSI + b"r" + CSI + b"?1049h" + b"alternate\r\n" * 30 + CSI + b"?1049l"
    out += CSI + b"?25l" + CSI + b"4 q" + CSI + b"?5h" + CSI + b"?5l" + CSI + b"?25h"
    out += CSI + b"999;999H" + b"corner" + CSI + b"999D" + ESC + b"c"
    return bytes(out)


def strings_and_queries():
    out = bytearray()
    out += OSC + b"0;a title\x07" + OSC + b"2;" + "título 中文".encode() + ST
    out += OSC + b"52;c;?" + ST + OSC + b"8;;https://example.org\x07link" + OSC + b"8;;\x07"
    out += DCS + b"$qm" + ST + DCS + b"+q544e" + ST
    out += CSI + b"6n" + CSI + b"5n" + CSI + b"c" + CSI + b">c" + CSI + b"?2004$p" + CSI + b"21t"
    out += CSI + b"?1000h" + CSI + b"?1006h" + CSI + b"?1004h" + CSI + b"?2004h" + CSI + b"?1h" + ESC + b"="
    out += OSC + b"0;a title that never ends " + b"x" * 2000
    return bytes(out)


def wide_text():
    text = "中文字 🎉👍🏽 e\u0301 a\u0300\u0301\u0302\u0303\u0304\u0305\u0306 ﾊﾝｶｸ Ａ"
    line = (text * 5).encode() + b"\r\n"
    return line * 40 + "\u200b\u2028\ufeff".encode() + b"\xc3\x28\xe2\x82\xf0\x90\x28\xff\xfe\r\n"


def long_line():
    out = bytearray()
    i = 0
    while len(out) < 100_000:
        out += CSI + b"3%dm" % (i % 8) + b"word%d " % i
        i += 1
    return bytes(out)


def main():
    folder = pathlib.Path(__file__).resolve().parent / "corpus" / "terminal_output"
    folder.mkdir(parents=True, exist_ok=True)
    seeds = {
        "colours": colours(),
        "screen-moves": screen_moves(),
        "strings-and-queries": strings_and_queries(),
        "wide-text": wide_text(),
        "long-line": long_line(),
    }
    for name, data in seeds.items():
        (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()

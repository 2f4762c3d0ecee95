#pragma once

// Values of a desktop entry file (the freedesktop.org Desktop Entry format): a value is one
// line of UTF-8 text, so a path with a line break could add keys of its own to the file.

#include <QByteArray>
#include <QString>
#include <stdexcept>

namespace ostrel {

// A value that cannot be written into a desktop entry.
class DesktopEntryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws DesktopEntryError when `value` holds a control character (a line break, a tab, …).
// `what` names the value in the message; the value itself is never quoted in it.
void checkEntryValue(const QString& value, const char* what);

// A path read from the environment as bytes: it must be valid UTF-8 (a desktop entry is UTF-8,
// and a path changed by decoding names another file), absolute and free of control
// characters; DesktopEntryError otherwise.
QString entryPath(const QByteArray& bytes, const char* what);

// A value of type string: each backslash doubled (a backslash starts an escape there).
QString entryString(const QString& value);

// A path as one argument of an "Exec" key: "%" doubled; put between double quotes when it
// holds whitespace or a character the format reserves. Inside the quotes a double quote,
// backquote, "$" and backslash get a backslash before them, and then every backslash is
// doubled once more, as in any string value: a backslash of the path becomes four.
QString execArgument(const QString& path);

}  // namespace ostrel

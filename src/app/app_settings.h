#pragma once

// The user's preferences in settings.json. Changed only through update(), which saves the
// whole file and tells the listeners at once; there is no "Save" button anywhere.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "core/async/task.h"
#include "core/relay/relay_url.h"
#include "core/terminal/terminal_themes.h"
#include "core/util/enum_names.h"
#include "core/util/json.h"

namespace ostrel {

enum class ThemeMode { system, light, dark };
enum class CursorShape { block, underline, verticalBar };

template <>
struct EnumNames<ThemeMode> {
    static constexpr std::array<std::string_view, 3> names{"system", "light", "dark"};
};
template <>
struct EnumNames<CursorShape> {
    static constexpr std::array<std::string_view, 3> names{"block", "underline", "verticalBar"};
};

// Accent colours (ARGB) by the "accent" index.
inline constexpr std::array<Argb, 5> kAccentColors{0xFF2EC4B6, 0xFF4F8EF7, 0xFF9B6CF2, 0xFFF2994A,
                                                   0xFF6FCF62};

QStringList defaultBarKeys();

// The fields in the order of the file.
struct SettingsValues {
    QString language = QStringLiteral("system");  // "system", "en" or "pl"
    ThemeMode themeMode = ThemeMode::system;
    int accent = 0;  // index into kAccentColors, clamped when used
    double fontSize = 13.0;
    QString terminalTheme = QStringLiteral("default");
    CursorShape cursor = CursorShape::block;
    bool keepAwake = false;
    bool appLock = false;
    QString lockMethod = QStringLiteral("pin");  // always "pin" on the desktop
    int lockAfter = 60;                          // seconds in the background
    bool diagShipping = false;
    bool push = true;
    bool diagAsked = false;
    QString keyboard = QStringLiteral("email");
    QStringList barKeys = defaultBarKeys();
    int barRows = 1;
    bool keyBar = false;
    QString altScroll = QStringLiteral("auto");
    QString tmuxPrefix = QStringLiteral("C-b");
    bool checkUpdates = true;
    bool autoInstallUpdates = true;
    // The relay base URL; written to the file only when it is not the default.
    QString relayUrl = QString::fromLatin1(kDefaultRelayUrl);

    Json toJson() const;
    bool operator==(const SettingsValues&) const = default;
};

class AppSettings : public QObject {
    Q_OBJECT

public:
    // Defaults, then whatever the file holds up to the first value it cannot read; never
    // fails. Hands the linked values on.
    static std::unique_ptr<AppSettings> load(QString path);

    const SettingsValues& values() const { return values_; }
    const QString& path() const { return path_; }

    // Runs `change` on the values, hands the linked values on, notifies, then writes the
    // whole file; finishes when it is written.
    Task<void> update(std::function<void(SettingsValues&)> change);

    // The language code chosen, or nullopt for the system's.
    std::optional<QString> locale() const;
    Argb accentColor() const;
    // The global terminal theme, or "default" when the name is unknown.
    const TerminalTheme& terminal() const;
    // The theme named `name` (a host's own), else the global one.
    const TerminalTheme& terminalFor(const std::optional<QString>& name) const;

Q_SIGNALS:
    void changed();

private:
    explicit AppSettings(QString path) : path_(std::move(path)) {}
    void handOnLinkedValues() const;

    QString path_;
    SettingsValues values_;
};

}  // namespace ostrel

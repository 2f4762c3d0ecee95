/*
 * Loads the preferences from JSON, saves them and turns some of them into colours and themes.
 * Loading starts from the defaults and overwrites them key by key until a value has the wrong
 * type. An update changes the values in memory, passes two of them to Diag and PushService, tells
 * the listeners and then writes all the values out. A stored accent or theme name that matches
 * nothing is kept as it is and replaced by a fallback at the time of use.
 */
#include "app/app_settings.h"

#include "core/diag/diag.h"
#include "core/notify/desktop_notify.h"
#include "core/storage/json_file.h"

namespace ostrel {

namespace {

// Reading stops at the first value of the wrong type (see load).
struct StopReading {};

// The methods check a value's type before they assign, so a StopReading leaves the field at hand
// unchanged. The reader keeps a reference to the JSON object, which must outlive it.
class SettingsReader {
public:
    explicit SettingsReader(const ParsedJson& object) : object_(object) {}

    // Null or missing keeps the default.
    const ParsedJson* find(const char* key) const {
        auto it = object_.find(key);
        return it == object_.end() || it->is_null() ? nullptr : &*it;
    }
    void text(const char* key, QString& field) const {
        if (const ParsedJson* v = find(key)) field = string(*v);
    }
    void integer(const char* key, int& field) const {
        if (const ParsedJson* v = find(key)) {
            // A real number such as 60.0 is not accepted here and ends the reading, while number()
            // takes both 13 and 13.0.
            if (!v->is_number_integer()) throw StopReading();
            field = static_cast<int>(v->get<long long>());
        }
    }
    void number(const char* key, double& field) const {
        if (const ParsedJson* v = find(key)) {
            if (!v->is_number()) throw StopReading();
            field = v->get<double>();
        }
    }
    void boolean(const char* key, bool& field) const {
        if (const ParsedJson* v = find(key)) {
            if (!v->is_boolean()) throw StopReading();
            field = v->get<bool>();
        }
    }
    // A text that is no member name keeps the default.
    template <class E>
    void member(const char* key, E& field) const {
        // Only an unknown name is forgiven: a value that is not text still ends the reading,
        // because string() throws.
        if (const ParsedJson* v = find(key)) field = enumFromName<E>(string(*v)).value_or(field);
    }
    void textList(const char* key, QStringList& field) const {
        if (const ParsedJson* v = find(key)) {
            if (!v->is_array()) throw StopReading();
            // The list is built aside so that a wrong item in the middle leaves the field with its
            // former list, not half of the new one.
            QStringList list;
            for (const ParsedJson& item : *v) list << string(item);
            field = list;
        }
    }

private:
    static QString string(const ParsedJson& value) {
        if (!value.is_string()) throw StopReading();
        return fromStd(value.get_ref<const std::string&>());
    }
    const ParsedJson& object_;
};

// The order of these calls, not the order in the file, decides what survives a wrong value. If
// "fontSize" holds the text "13", then language, themeMode and accent come from the file, and
// everything from fontSize on keeps its default. A new key is best placed with this in mind.
void readValues(const ParsedJson& json, SettingsValues& v) {
    if (!json.is_object()) throw StopReading();
    const SettingsReader r(json);
    r.text("language", v.language);
    r.member("themeMode", v.themeMode);
    r.integer("accent", v.accent);
    r.number("fontSize", v.fontSize);
    r.text("terminalTheme", v.terminalTheme);
    r.member("cursor", v.cursor);
    r.boolean("keepAwake", v.keepAwake);
    r.boolean("appLock", v.appLock);
    r.integer("lockAfter", v.lockAfter);
    r.boolean("diagShipping", v.diagShipping);
    r.boolean("push", v.push);
    r.boolean("diagAsked", v.diagAsked);
    r.text("keyboard", v.keyboard);
    r.textList("barKeys", v.barKeys);
    r.integer("barRows", v.barRows);
    r.boolean("keyBar", v.keyBar);
    r.text("altScroll", v.altScroll);
    r.text("tmuxPrefix", v.tmuxPrefix);
    r.boolean("checkUpdates", v.checkUpdates);
    r.boolean("autoInstallUpdates", v.autoInstallUpdates);
    r.text("relayUrl", v.relayUrl);
}

}  // namespace

QStringList defaultBarKeys() {
    return {QStringLiteral("esc"),  QStringLiteral("ctrl"),  QStringLiteral("alt"),
            QStringLiteral("tab"),  QStringLiteral("bksp"),  QStringLiteral("left"),
            QStringLiteral("up"),   QStringLiteral("down"),  QStringLiteral("right"),
            QStringLiteral("pipe"), QStringLiteral("tilde"), QStringLiteral("slash"),
            QStringLiteral("dash"), QStringLiteral("home"),  QStringLiteral("end"),
            QStringLiteral("pgup"), QStringLiteral("pgdn"),  QStringLiteral("ctrlc")};
}

Json SettingsValues::toJson() const {
    Json json = Json::object();
    json["language"] = toStd(language);
    json["themeMode"] = toStd(enumName(themeMode));
    json["accent"] = accent;
    json["fontSize"] = static_cast<double>(fontSize);  // always a real number: 13.0, not 13
    json["terminalTheme"] = toStd(terminalTheme);
    json["cursor"] = toStd(enumName(cursor));
    json["keepAwake"] = keepAwake;
    json["appLock"] = appLock;
    json["lockMethod"] = toStd(lockMethod);
    json["lockAfter"] = lockAfter;
    json["diagShipping"] = diagShipping;
    json["push"] = push;
    json["diagAsked"] = diagAsked;
    json["keyboard"] = toStd(keyboard);
    Json keys = Json::array();
    for (const QString& key : barKeys) keys.push_back(toStd(key));
    json["barKeys"] = std::move(keys);
    json["barRows"] = barRows;
    json["keyBar"] = keyBar;
    json["altScroll"] = toStd(altScroll);
    json["tmuxPrefix"] = toStd(tmuxPrefix);
    json["checkUpdates"] = checkUpdates;
    json["autoInstallUpdates"] = autoInstallUpdates;
    // A file without the key makes the reader keep its own default, so a user who never chose a
    // relay follows kDefaultRelayUrl if a later build changes it.
    if (relayUrl != QLatin1String(kDefaultRelayUrl)) json["relayUrl"] = toStd(relayUrl);
    return json;
}

std::unique_ptr<AppSettings> AppSettings::load(QString path) {
    std::unique_ptr<AppSettings> settings(new AppSettings(std::move(path)));
    try {
        // values_ is filled in place, which is why the values assigned before an exception are
        // still there after the catch.
        if (auto text = readFileIfExists(settings->path_))
            readValues(parseJson(*text, QStringLiteral("the settings file")), settings->values_);
    } catch (...) {
        // A damaged file keeps what was read before the damage; the rest stays default.
    }
    // Done after the try block so that it holds however the reading ended; readValues does not
    // read "lockMethod", though toJson writes it.
    settings->values_.lockMethod = QStringLiteral("pin");
    settings->handOnLinkedValues();
    return settings;
}

// This is a plain function, not a coroutine: the change, the hand-over and the signal have
// happened by the time it returns the task. Directly connected listeners run before toJson, so a
// change they make in turn is part of what is written here. A write that fails does not bring the
// old values back.
Task<void> AppSettings::update(std::function<void(SettingsValues&)> change) {
    change(values_);
    values_.lockMethod = QStringLiteral("pin");
    handOnLinkedValues();
    Q_EMIT changed();
    return writeJsonAtomic(path_, values_.toJson());
}

// Called after loading and after each update, so that both services follow the values without
// listening to changed().
void AppSettings::handOnLinkedValues() const {
    Diag::instance().setShippingEnabled(values_.diagShipping);
    PushService::instance().setEnabled(values_.push);
}

// Any text other than "system" is returned as stored, without a check that it is a known language.
std::optional<QString> AppSettings::locale() const {
    if (values_.language == QStringLiteral("system")) return std::nullopt;
    return values_.language;
}

Argb AppSettings::accentColor() const {
    // An accent of 7 gives the colour at index 4 and -1 the one at index 0. The bound 4 is the
    // last index of kAccentColors and has to follow its size.
    return kAccentColors[static_cast<std::size_t>(std::clamp(values_.accent, 0, 4))];
}

const TerminalTheme& AppSettings::terminal() const {
    const TerminalTheme* theme = findTerminalTheme(values_.terminalTheme);
    return theme ? *theme : defaultTerminalTheme();
}

const TerminalTheme& AppSettings::terminalFor(const std::optional<QString>& name) const {
    // An unknown name is treated like no name: the global theme is used, which in turn falls back
    // to the default one.
    if (name)
        if (const TerminalTheme* theme = findTerminalTheme(*name)) return *theme;
    return terminal();
}

}  // namespace ostrel

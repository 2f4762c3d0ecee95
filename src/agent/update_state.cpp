/*
 * Keeps the outcome of the last update check in a small JSON file and turns it into a status line.
 * writeUpdateCheck replaces the whole file, and readUpdateCheck gives a result only when the time
 * is an integer and the sums are well formed. updateStatusLine then uses that result only if it
 * was made by the executable installed now.
 */
#include "agent/update_state.h"

#include <nlohmann/json.hpp>

#include "agent/agent_paths.h"
#include "agent/authorized_keys.h"
#include "agent/client_frames.h"
#include "agent/session_meta.h"

namespace ostrel::agent {

namespace {

constexpr std::size_t kMaxStateFile = 4096;
constexpr std::size_t kMaxError = 200;

// A missing key, a value that is not a string and one longer than `max` bytes all come back as
// empty text.
std::string text(const nlohmann::json& object, const char* key, std::size_t max) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    const std::string value = it->get<std::string>();
    return value.size() <= max ? value : std::string();
}

// Upper-case hex digits do not count, so sums have to be stored in lower case.
bool isSum(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

std::string updateStateFile() {
    return stateDir() + "/update.json";
}

bool writeUpdateCheck(const UpdateCheck& check) {
    if (!makeDirs(stateDir(), 0700)) return false;
    nlohmann::ordered_json json{{"checked", check.checked}, {"version", check.version}};
    if (!check.installed.empty()) json["installed"] = check.installed;
    if (!check.latest.empty()) json["latest"] = check.latest;
    // Two empty sums would compare equal; the first test keeps that from counting as up to date.
    // readUpdateCheck does not read this key.
    json["up_to_date"] = !check.latest.empty() && check.latest == check.installed;
    if (!check.error.empty()) json["error"] = plainLabel(check.error, kMaxError);
    // With the replace handler, invalid UTF-8 in a text becomes a replacement character instead of
    // making dump throw.
    return writeFileAtomic(updateStateFile(), json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

std::optional<UpdateCheck> readUpdateCheck() {
    const auto content = readSmallFile(updateStateFile(), kMaxStateFile);
    if (!content) return std::nullopt;
    // Parsing without exceptions gives a discarded value for malformed text, which the is_object
    // test below turns away.
    const nlohmann::json json = nlohmann::json::parse(*content, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto checked = json.find("checked");
    if (checked == json.end() || !checked->is_number_integer()) return std::nullopt;
    UpdateCheck check;
    check.checked = checked->get<std::int64_t>();
    check.version = plainLabel(text(json, "version", 64), 32);
    check.installed = text(json, "installed", 64);
    check.latest = text(json, "latest", 64);
    check.error = plainLabel(text(json, "error", 4 * kMaxError), kMaxError);
    if ((!check.installed.empty() && !isSum(check.installed)) || (!check.latest.empty() && !isSum(check.latest)))
        return std::nullopt;
    return check;
}

std::string updateStatusLine(const std::optional<UpdateCheck>& check, const std::string& installed) {
    // A check made by another build than the one installed now says nothing about this one.
    if (!check || installed.empty() || check->installed != installed)
        return "update: not checked yet — ostrel-ssh update --check";
    const std::string when = "checked " + formatTime(check->checked, "%Y-%m-%d %H:%M", false);
    // The error has to be tested before the sums: a failed check has an empty `latest`, which
    // would otherwise be told as a newer build.
    if (!check->error.empty())
        return "update: the last check failed (" + when + "): " + check->error + " — ostrel-ssh update --check";
    if (check->latest == installed) return "update: up to date (" + when + ")";
    return "update: a newer build is available (" + when + ") — ostrel-ssh update";
}

}  // namespace ostrel::agent

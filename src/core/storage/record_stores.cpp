/*
 * Moves the host and snippet lists between memory and their JSON files. Loading hands loadDataFile
 * a parser and the values to use for a missing or damaged file; saving builds a JSON array in list
 * order and passes it to writeJsonAtomic. The stores hold just a path, so the lists themselves
 * stay with the caller.
 */
#include "core/storage/record_stores.h"

namespace ostrel {

namespace {

template <class T, class Item, class Make>
std::vector<T> parseList(const ParsedJson& json, const char* what, Make make) {
    // An exception from here or from a single item leaves the parser, so loadDataFile treats the
    // whole file as damaged and no partial list is returned.
    requireArray(json, what);
    std::vector<T> result;
    for (const ParsedJson& item : json) result.push_back(make(Item::fromJson(item)));
    return result;
}

}  // namespace

LoadedData<std::vector<HostPtr>> HostStore::load() const {
    return loadDataFile<std::vector<HostPtr>>(
        path_,
        [](const ParsedJson& json) {
            return parseList<HostPtr, Host>(json, "the host list", [](Host host) {
                return std::make_shared<Host>(std::move(host));
            });
        },
        {}, {});
}

Task<void> HostStore::save(const std::vector<HostPtr>& hosts) const {
    Json json = Json::array();
    for (const HostPtr& host : hosts) json.push_back(host->toJson());
    // The array can be a local because writeJsonAtomic encodes it before it returns the task.
    return writeJsonAtomic(path_, json);
}

std::vector<Snippet> SnippetStore::defaults() {
    return {
        {QStringLiteral("disk"), QStringLiteral("df -h")},
        {QStringLiteral("top"), QStringLiteral("htop || top")},
        {QStringLiteral("logs"), QStringLiteral("journalctl -n 100 --no-pager")},
        {QStringLiteral("docker"), QStringLiteral("docker ps")},
    };
}

LoadedData<std::vector<Snippet>> SnippetStore::load() const {
    return loadDataFile<std::vector<Snippet>>(
        path_,
        [](const ParsedJson& json) {
            return parseList<Snippet, Snippet>(json, "the snippet list",
                                               [](Snippet snippet) { return snippet; });
        },
        defaults(), defaults());
}

Task<void> SnippetStore::save(const std::vector<Snippet>& snippets) const {
    Json json = Json::array();
    for (const Snippet& snippet : snippets) json.push_back(snippet.toJson());
    return writeJsonAtomic(path_, json);
}

}  // namespace ostrel

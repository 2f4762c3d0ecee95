/*
 * Parses JSON while a callback counts nesting, object keys and list items, so an oversized text is
 * refused partway through. The parser reports its events to LimitCheck, which keeps one counter
 * per open container and throws BoundedJsonError past a limit. That exception passes through
 * parseBoundedJson untouched, while the library's own errors are translated to the same type, so
 * tryParseBoundedJson has a single type to catch.
 */
#include "ostrel_core/bounded_json.h"

#include <functional>
#include <string>
#include <vector>

namespace ostrel {

namespace {

using Event = nlohmann::json::parse_event_t;

// Counts, for each open container, its members; throws at the first one over a limit, which
// stops the parser before it reads further.
class LimitCheck {
public:
    explicit LimitCheck(const JsonLimits& limits) : limits_(limits) {}

    bool operator()(int /*depth*/, Event event, nlohmann::json& /*parsed*/) {
        switch (event) {
            case Event::object_start:
            case Event::array_start:
                // Runs before the push, while the enclosing container is still on top: in
                // [[1],[2]] the outer list counts two items.
                countItemOfArray();
                // Tested before the push: with maxDepth 16, the sixteenth container opens while
                // open_ holds 15, and the seventeenth throws.
                if (open_.size() >= limits_.maxDepth)
                    throw BoundedJsonError("JSON nested deeper than " +
                                           std::to_string(limits_.maxDepth) + " levels");
                open_.push_back({event == Event::array_start, 0});
                break;
            case Event::key:
                // Keys are counted as they are read, so a repeated key counts again although the
                // map keeps one entry.
                if (!open_.empty() && ++open_.back().members > limits_.maxObjectMembers)
                    throw BoundedJsonError("JSON object with more than " +
                                           std::to_string(limits_.maxObjectMembers) + " keys");
                break;
            case Event::value:
                countItemOfArray();
                break;
            case Event::object_end:
            case Event::array_end:
                if (!open_.empty()) open_.pop_back();
                break;
        }
        // False would make the parser drop the value instead of stopping.
        return true;
    }

private:
    struct Open {
        bool array;
        std::size_t members;
    };

    // Values inside an object are skipped here, because their key was already counted.
    void countItemOfArray() {
        if (!open_.empty() && open_.back().array && ++open_.back().members > limits_.maxArrayItems)
            throw BoundedJsonError("JSON list with more than " +
                                   std::to_string(limits_.maxArrayItems) + " items");
    }

    const JsonLimits& limits_;
    std::vector<Open> open_;
};

}  // namespace

nlohmann::json parseBoundedJson(std::string_view text, const JsonLimits& limits) {
    LimitCheck check(limits);
    try {
        // Passed by reference because the parser takes a std::function, which would otherwise hold
        // a copy of the checker.
        return nlohmann::json::parse(text, std::ref(check));
    } catch (const nlohmann::json::parse_error& e) {
        throw BoundedJsonError("not valid JSON (at byte " + std::to_string(e.byte) + ")");
    } catch (const nlohmann::json::exception&) {
        throw BoundedJsonError("not valid JSON (a number out of range)");  // e.g. 1e999
    }
}

std::optional<nlohmann::json> tryParseBoundedJson(std::string_view text,
                                                  const JsonLimits& limits) {
    try {
        return parseBoundedJson(text, limits);
    } catch (const BoundedJsonError&) {
        return std::nullopt;
    }
}

}  // namespace ostrel

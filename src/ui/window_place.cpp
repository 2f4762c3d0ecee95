/*
 * Keeps the window's place as a small JSON object and fits a place onto the current screens.
 * Reading checks each number's type and range, so a caller gets a complete place or none. A place
 * that passes may still lie off every screen, for instance after a monitor was unplugged;
 * fitOnScreens() is the separate step for that.
 */
#include "ui/window_place.h"

#include <QFileInfo>
#include <algorithm>

#include "core/storage/json_file.h"
#include "core/util/json.h"

namespace ostrel {

namespace {

// Far beyond any real desktop, small enough that no sum below overflows.
constexpr int kMaxCoordinate = 100000;
constexpr int kMinSize = 100;
constexpr qint64 kMaxFileSize = 4096;

// Only JSON integers pass, so 800.0 and "800" are refused. The range is checked before narrowing:
// 5000000000 is rejected instead of wrapping into some other int.
std::optional<int> readBounded(const Json& object, const char* key, int low, int high) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    const auto value = it->get<long long>();
    if (value < low || value > high) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

QString windowPlacePath(const QString& dataDir) {
    return dataDir + QStringLiteral("/window.json");
}

std::optional<WindowPlace> readWindowPlace(const QString& path) {
    const QFileInfo info(path);
    // The size is checked first, so an oversized file is never loaded.
    if (!info.isFile() || info.size() > kMaxFileSize) return std::nullopt;
    try {
        const std::optional<std::string> text = readFileIfExists(path);
        if (!text) return std::nullopt;
        const Json json = parseJson(*text, QStringLiteral("the window place"));
        if (!json.is_object()) return std::nullopt;
        const auto x = readBounded(json, "x", -kMaxCoordinate, kMaxCoordinate);
        const auto y = readBounded(json, "y", -kMaxCoordinate, kMaxCoordinate);
        const auto width = readBounded(json, "width", kMinSize, kMaxCoordinate);
        const auto height = readBounded(json, "height", kMinSize, kMaxCoordinate);
        if (!x || !y || !width || !height) return std::nullopt;
        WindowPlace place;
        place.normal = QRect(*x, *y, *width, *height);
        // Unlike the numbers this key is optional: missing or not a boolean, it counts as false.
        const auto maximized = json.find("maximized");
        place.maximized = maximized != json.end() && maximized->is_boolean() && maximized->get<bool>();
        return place;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Task<void> saveWindowPlace(QString path, WindowPlace place) {
    Json json = Json::object();
    json["x"] = place.normal.x();
    json["y"] = place.normal.y();
    json["width"] = place.normal.width();
    json["height"] = place.normal.height();
    json["maximized"] = place.maximized;
    return writeJsonAtomic(std::move(path), json);
}

QRect fitOnScreens(QRect place, const QList<QRect>& areas, QRect fallback) {
    QRect area = fallback;
    long long best = 0;
    for (const QRect& candidate : areas) {
        const QRect common = candidate.intersected(place);
        // Two sides of 100000 multiply to 10000000000, too much for an int. Without any overlap
        // the product is 0, which never beats `best`, and on a tie the earlier screen stays.
        const long long overlap = static_cast<long long>(common.width()) * common.height();
        if (overlap > best) {
            best = overlap;
            area = candidate;
        }
    }
    if (area.isEmpty()) return place;
    const int width = std::min(place.width(), area.width());
    const int height = std::min(place.height(), area.height());
    // Shrinking came first, so the upper bound is never below the lower one, as std::clamp
    // requires. On an area from 0 to 1920, a window 800 wide at x 1800 moves to 1120.
    const int x = std::clamp(place.x(), area.left(), area.left() + area.width() - width);
    const int y = std::clamp(place.y(), area.top(), area.top() + area.height() - height);
    return QRect(x, y, width, height);
}

}  // namespace ostrel

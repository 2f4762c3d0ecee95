// The icon drawn from our SVG at build time and built into the app.

#include <gtest/gtest.h>

#include <QImage>

#include "ui/icon/app_icon.h"

using namespace ostrel;

TEST(AppIcon, EverySizeIsBuiltInAndDrawn) {
    const QIcon icon = appIcon();
    ASSERT_FALSE(icon.isNull());
    for (int size : {16, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        const QImage image = appIconPixmap(size).toImage();
        ASSERT_EQ(image.size(), QSize(size, size));
        // Transparent corners (a rounded tile) and an opaque middle.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255);
    }
}

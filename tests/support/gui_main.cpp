// Test entry for widgets (run with QT_QPA_PLATFORM=offscreen).

#include <gtest/gtest.h>

#include "ui/guarded_application.h"

int main(int argc, char** argv) {
    ostrel::GuardedApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

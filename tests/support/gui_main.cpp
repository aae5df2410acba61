// Test entry point for window tests (run with QT_QPA_PLATFORM=offscreen). The time zone is
// pinned before anything reads it, so the expected local times hold however the program is
// started.
// The program keeps to one processor (see keepOnOneProcessor).
#include "TestSupport.h"

#include <QApplication>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    setenv("TZ", "UTC", 1);
    tzset();
    testsupport::keepOnOneProcessor();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

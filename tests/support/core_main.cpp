// Test entry point for tests without windows: a core application object exists so that
// waits that process events and locale look-ups behave as in the programs. The time zone
// is pinned before anything reads it, so the expected local times hold however the
// program is started.
// The program keeps to one processor (see keepOnOneProcessor).
#include "TestSupport.h"

#include <QCoreApplication>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    setenv("TZ", "UTC", 1);
    tzset();
    testsupport::keepOnOneProcessor();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

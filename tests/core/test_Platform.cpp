// Which window system the program asks for, from the session's environment.
#include "Platform.h"

#include <gtest/gtest.h>

namespace {

// One environment, the name reported when it fails, and the platform ChoosePlatform should return
// for it; an empty expected string means no platform is asked for.
struct Case {
    const char* name;
    // Going by the case names, the four strings are the user's own platform choice, the session
    // type, the Wayland display and the X display.
    PlatformEnv env;
    QString expected;
};

TEST(Platform, WaylandUsesXWaylandUnlessTheUserChose) {
    const Case cases[] = {
        {"wayland with XWayland", {"", "wayland", "wayland-0", ":0"}, "xcb"},
        {"wayland display only set", {"", "", "wayland-0", ":1"}, "xcb"},
        {"wayland without XWayland", {"", "wayland", "wayland-0", ""}, ""},
        {"user's own choice kept", {"wayland", "wayland", "wayland-0", ":0"}, ""},
        {"offscreen kept", {"offscreen", "wayland", "wayland-0", ":0"}, ""},
        {"x11 session", {"", "x11", "", ":0"}, ""},
        {"no session", {"", "", "", ""}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChoosePlatform(c.env), c.expected) << c.name;
}

// PlacesWindows is true for xcb and offscreen and false for both Wayland platform names.
TEST(Platform, PositionIsStoredOnlyWhereWindowsArePlaced) {
    EXPECT_TRUE(PlacesWindows(QStringLiteral("xcb")));
    EXPECT_TRUE(PlacesWindows(QStringLiteral("offscreen")));
    EXPECT_FALSE(PlacesWindows(QStringLiteral("wayland")));
    EXPECT_FALSE(PlacesWindows(QStringLiteral("wayland-egl")));
}

} // namespace

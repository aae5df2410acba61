// The choice of the window system at start: X11 through XWayland on a Wayland session
// (Platform.h).

#include "Platform.h"

QString ChoosePlatform(const PlatformEnv& env) {
    if (!env.qpaPlatform.isEmpty()) return {};
    const bool wayland =
        env.sessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0 ||
        !env.waylandDisplay.isEmpty();
    if (wayland && !env.display.isEmpty()) return QStringLiteral("xcb");
    return {};
}

PlatformEnv CurrentPlatformEnv() {
    return {qEnvironmentVariable("QT_QPA_PLATFORM"), qEnvironmentVariable("XDG_SESSION_TYPE"),
            qEnvironmentVariable("WAYLAND_DISPLAY"), qEnvironmentVariable("DISPLAY")};
}

bool PlacesWindows(const QString& platformName) {
    return !platformName.startsWith(QLatin1String("wayland"));
}

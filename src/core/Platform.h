#pragma once
// The window system to run on. A Wayland session does not let a program place its window,
// so the stored window position would be meaningless there: with XWayland available (a
// DISPLAY is set) the program runs on the X11 platform instead, unless the user chose a
// platform with QT_QPA_PLATFORM.

#include <QString>

struct PlatformEnv {
    QString qpaPlatform;    // QT_QPA_PLATFORM
    QString sessionType;    // XDG_SESSION_TYPE
    QString waylandDisplay; // WAYLAND_DISPLAY
    QString display;        // DISPLAY
};

// The platform to set before the application starts ("xcb"), or empty to leave Qt's choice.
QString ChoosePlatform(const PlatformEnv& env);

// This process's environment.
PlatformEnv CurrentPlatformEnv();

// Whether the window's position can be set and so is worth storing on the platform Qt runs
// on ("wayland", "wayland-egl" cannot).
bool PlacesWindows(const QString& platformName);

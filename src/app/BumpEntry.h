#pragma once
// Etc > Bump Test: the bump test window on the main window's link, in the current language's
// font, filled from the configuration the main window holds. The window and its run are
// TBumpTestDlg's and TBumpTest's.

#include "BumpTest.h"

class IMainWindowHost;
class QAction;

class TBumpEntry {
  public:
    // Adds the menu item (off while a device action runs).
    explicit TBumpEntry(IMainWindowHost& host);
    TBumpEntry(const TBumpEntry&) = delete;
    TBumpEntry& operator=(const TBumpEntry&) = delete;

    // Opens the bump test window (modal) unless a device action runs.
    void Open();
    void ApplyLanguage();

    QAction* MenuItem() const { return FMenuItem; }
    // The run's timings (tests shorten them).
    BumpTimings Timings;

  private:
    IMainWindowHost& FHost;
    QAction* FMenuItem = nullptr;
};

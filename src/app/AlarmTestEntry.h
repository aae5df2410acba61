#pragma once
// Function > Alarm Test (factory mode): the alarm test window on the main window's link,
// in the current language's font, inside the action bracket, so no other device action
// starts while the detector may be simulating gas.

class IMainWindowHost;
class QAction;
class QMenu;

class TAlarmTestEntry {
  public:
    // Adds the item to `functionMenu` (off while a device action runs).
    TAlarmTestEntry(IMainWindowHost& host, QMenu* functionMenu);
    TAlarmTestEntry(const TAlarmTestEntry&) = delete;
    TAlarmTestEntry& operator=(const TAlarmTestEntry&) = delete;

    // Opens the alarm test window (modal) unless a device action runs.
    void Open();
    void ApplyLanguage();

    QAction* MenuItem() const { return FMenuItem; }

  private:
    IMainWindowHost& FHost;
    QAction* FMenuItem = nullptr;
};

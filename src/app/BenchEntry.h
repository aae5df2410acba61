#pragma once
// Etc > Bench Mode: the bench mode window on the main window's link, in the current
// language's font. The window and its run are TBenchModeDlg's and BenchRun's.

#include <functional>

class IMainWindowHost;
class QAction;
struct BenchResult;
struct BenchStepResult;

class TBenchEntry {
  public:
    // Adds the menu item (off while a device action runs).
    explicit TBenchEntry(IMainWindowHost& host);
    TBenchEntry(const TBenchEntry&) = delete;
    TBenchEntry& operator=(const TBenchEntry&) = delete;

    // Opens the bench mode window (modal) unless a device action runs.
    void Open();
    void ApplyLanguage();

    QAction* MenuItem() const { return FMenuItem; }

    // The fleet history record of each detector bench mode sets up; whoever keeps the
    // history sets it (unset: the fleet recorder's step when there is one, else no record
    // and no check box for it in the window).
    std::function<BenchStepResult(const BenchResult&)> Record;

  private:
    IMainWindowHost& FHost;
    QAction* FMenuItem = nullptr;
};

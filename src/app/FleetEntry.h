#pragma once
// The main window's side of the fleet history: the database opened at start and made the
// recorder of every workflow, the status line's note while records wait in the spool, and
// Etc > Fleet.

#include <QString>
#include <memory>

class FleetStore;
class IMainWindowHost;
class QAction;

class TFleetEntry {
  public:
    // Opens the fleet named in the settings (else the default file), makes it the
    // recorder, and adds the menu item.
    explicit TFleetEntry(IMainWindowHost& host);
    ~TFleetEntry();
    TFleetEntry(const TFleetEntry&) = delete;
    TFleetEntry& operator=(const TFleetEntry&) = delete;

    // Records into the demo fleet (--demo) instead.
    void UseDemoFleet();
    // What the status line adds while records wait in the spool (empty otherwise).
    QString Note() const;
    // Opens the fleet window.
    void Open();
    void ApplyLanguage();

    QAction* MenuItem() const { return FMenuItem; }

  private:
    IMainWindowHost& FHost;
    QAction* FMenuItem = nullptr;
    std::unique_ptr<FleetStore> FFleet;
};

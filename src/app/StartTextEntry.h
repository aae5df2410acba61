#pragma once
// Etc > Start-up Text...: the window that shows the detector's start-up text (as the last
// read found it) and writes an edited one. The main window's fixed layout has no free
// place for it.

#include <QString>
#include <optional>

class IMainWindowHost;
class QAction;

class TStartTextEntry {
  public:
    // Adds the menu item (off while a device action runs) and follows what the detector
    // holds.
    explicit TStartTextEntry(IMainWindowHost& host);
    TStartTextEntry(const TStartTextEntry&) = delete;
    TStartTextEntry& operator=(const TStartTextEntry&) = delete;

    // The window, modal, as a device action.
    void Open();
    void ApplyLanguage();

    QAction* MenuItem() const { return FMenuItem; }
    // The text the detector held at the last read (of the main window or this window's).
    const std::optional<QString>& Known() const { return FKnown; }

  private:
    IMainWindowHost& FHost;
    QAction* FMenuItem = nullptr;
    std::optional<QString> FKnown;
};

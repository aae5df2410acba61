#pragma once
// Etc > Connection Check: the window that says why the cradle cannot be reached and what
// to do. A failure with no port, a port error or no handshake answer offers it in its box.

class IMainWindowHost;
class QAction;

class TConnectionCheckEntry {
  public:
    // Adds the menu item (off while a device action runs).
    explicit TConnectionCheckEntry(IMainWindowHost& host);
    TConnectionCheckEntry(const TConnectionCheckEntry&) = delete;
    TConnectionCheckEntry& operator=(const TConnectionCheckEntry&) = delete;

    // Runs the check in its window (modal) and keeps the window until it is closed.
    void Open();
    // The menu item's text in the current language.
    void ApplyLanguage();

    QAction* MenuItem() const { return FMenuItem; }

  private:
    IMainWindowHost& FHost;
    QAction* FMenuItem = nullptr;
};

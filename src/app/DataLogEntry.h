#pragma once
// Etc > Data Log: the data-log window over the main window's link. The window is not modal,
// so the chart stays at hand; a read in it is a device action of the main window (its bracket
// turns the other device controls off), and a read is refused while another action runs.

class IMainWindowHost;
class QAction;
class TDataLogViewer;

class TDataLogEntry {
  public:
    // Adds the menu item.
    explicit TDataLogEntry(IMainWindowHost& host);
    TDataLogEntry(const TDataLogEntry&) = delete;
    TDataLogEntry& operator=(const TDataLogEntry&) = delete;

    // Opens the window (one window, kept until the main one closes) or brings it to the front.
    void Open();
    void ApplyLanguage();

    QAction* MenuItem() const { return FMenuItem; }
    // The window once opened (a child of the main window).
    TDataLogViewer* Viewer() const { return FViewer; }

  private:
    IMainWindowHost& FHost;
    QAction* FMenuItem = nullptr;
    TDataLogViewer* FViewer = nullptr;
};

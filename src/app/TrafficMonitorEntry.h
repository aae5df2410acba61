#pragma once
// Etc > Traffic Monitor: the link's lines are collected in a TrafficLog from the main
// window's creation on (cheaply, whether the monitor is open or not), and the menu item opens
// the monitor over that log, a window of its own beside the main window.

#include <QPointer>
#include <memory>

class IMainWindowHost;
class QAction;
class TTrafficMonitor;
class TrafficLog;

class TTrafficMonitorEntry {
  public:
    // Attaches the log to the host's link and adds the menu item.
    explicit TTrafficMonitorEntry(IMainWindowHost& host);
    ~TTrafficMonitorEntry();
    TTrafficMonitorEntry(const TTrafficMonitorEntry&) = delete;
    TTrafficMonitorEntry& operator=(const TTrafficMonitorEntry&) = delete;

    // Opens the monitor, or brings it to the front.
    void Open();
    // The menu item's text and the open monitor's texts in the current language.
    void ApplyLanguage();

    QAction* MenuItem() const { return FMenuItem; }
    const std::shared_ptr<TrafficLog>& Log() const { return FLog; }
    // The monitor window once opened.
    TTrafficMonitor* Monitor() const;

  private:
    IMainWindowHost& FHost;
    QAction* FMenuItem = nullptr;
    std::shared_ptr<TrafficLog> FLog;
    QPointer<TTrafficMonitor> FMonitor;
};

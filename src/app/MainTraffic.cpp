// The main window's Etc > Traffic Monitor: the link's lines are collected in a TrafficLog
// from the window's creation on (cheaply, whether the monitor is open or not), and the menu
// item opens the monitor over that log, a window of its own beside the main window.

#include "Mains.h"
#include "StUtils.h"
#include "TrafficLog.h"
#include "TrafficMonitor.h"

#include <QAction>

void TMainForm::SetUpTrafficMonitor() {
    FTrafficLog = std::make_shared<TrafficLog>();
    TrafficLog::Attach(FTrafficLog, *FComSGD);
}

void TMainForm::MainMenuEtcTrafficMonitorMenuClick() {
    if (!FTrafficMonitor) {
        FTrafficMonitor = new TTrafficMonitor(FTrafficLog, FDialogs, this);
        ApplyLanguageFont(FTrafficMonitor);
    }
    FTrafficMonitor->show();
    FTrafficMonitor->raise();
    FTrafficMonitor->activateWindow();
}

void TMainForm::ApplyTrafficMonitorLanguage() {
    if (MainMenuEtcTrafficMonitorMenu) MainMenuEtcTrafficMonitorMenu->setText(LangText(508));
    if (FTrafficMonitor) {
        ApplyLanguageFont(FTrafficMonitor);
        FTrafficMonitor->ApplyLanguage();
    }
}

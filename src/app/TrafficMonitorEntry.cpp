// Etc > Traffic Monitor: the log on the link from the start, so the monitor shows what came
// before it was opened too, and the monitor window over it.

#include "TrafficMonitorEntry.h"

#include "Language.h"
#include "MainWindowHost.h"
#include "StUtils.h"
#include "SGDComms.h"
#include "TrafficLog.h"
#include "TrafficMonitor.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

TTrafficMonitorEntry::TTrafficMonitorEntry(IMainWindowHost& host) : FHost(host) {
    FLog = std::make_shared<TrafficLog>();
    TrafficLog::Attach(FLog, FHost.Link());
    FMenuItem = new QAction(QStringLiteral("Traffic Monitor"), FHost.HostWindow());
    FMenuItem->setObjectName(QStringLiteral("MainMenuEtcTrafficMonitorMenu"));
    QObject::connect(FMenuItem, &QAction::triggered, FHost.HostWindow(),
                     [this] { FHost.RunGuarded([this] { Open(); }); });
    FHost.EtcMenu()->addAction(FMenuItem);
}

TTrafficMonitorEntry::~TTrafficMonitorEntry() = default;

TTrafficMonitor* TTrafficMonitorEntry::Monitor() const {
    return FMonitor.data();
}

void TTrafficMonitorEntry::Open() {
    if (!FMonitor) {
        FMonitor = new TTrafficMonitor(FLog, FHost.Dialogs(), FHost.HostWindow());
        FHost.ApplyLanguageFont(FMonitor);
    }
    FMonitor->show();
    FMonitor->raise();
    FMonitor->activateWindow();
}

void TTrafficMonitorEntry::ApplyLanguage() {
    FMenuItem->setText(LangText(508));
    if (FMonitor) {
        FHost.ApplyLanguageFont(FMonitor);
        FMonitor->ApplyLanguage();
    }
}

// Etc > Bench Mode: opens the bench mode window with the fleet step when the history is kept.

#include "BenchEntry.h"

#include "BenchMode.h"
#include "BenchModeDlg.h"
#include "FleetStore.h"
#include "Language.h"
#include "MainWindowHost.h"
#include "StUtils.h"

#include <QAction>
#include <QMenu>

TBenchEntry::TBenchEntry(IMainWindowHost& host) : FHost(host) {
    FMenuItem = new QAction(QStringLiteral("Bench Mode..."), FHost.HostWindow());
    FMenuItem->setObjectName(QStringLiteral("MainMenuEtcBenchModeMenu"));
    QObject::connect(FMenuItem, &QAction::triggered, FHost.HostWindow(),
                     [this] { FHost.RunGuarded([this] { Open(); }); });
    FHost.EtcMenu()->addSeparator();
    FHost.EtcMenu()->addAction(FMenuItem);
    FHost.AddActionMenuItem(FMenuItem);
}

void TBenchEntry::Open() {
    if (FHost.ActionRunning()) return;
    TBenchModeDlg dlg(FHost.Link(), FHost.Dialogs(), FHost.HostWindow());
    FHost.ApplyLanguageFont(&dlg);
    // The fleet history's record of each detector, when the history is kept.
    if (Record)
        dlg.SetRecord(Record);
    else if (FleetRecorder())
        dlg.SetRecord(BenchFleetStep);
    // Several cradles: each worker records through a connection of its own to the same
    // database (and spool) as the window's.
    if (FleetStore* store = FleetRecorder()) {
        dlg.SetFleetOpener([url = store->Url(), spool = store->SpoolFile()](QString& error) {
            return FleetStore::Open(url, error, spool);
        });
    }
    dlg.exec();
}

void TBenchEntry::ApplyLanguage() {
    FMenuItem->setText(LangText(567) + QStringLiteral("..."));
}

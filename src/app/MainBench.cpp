// The main window's Etc > Bench Mode: the bench mode window on the window's link, in the
// current language's font. The window and its run are TBenchModeDlg's and BenchRun's.

#include "BenchModeDlg.h"
#include "FleetStore.h"
#include "Language.h"
#include "Mains.h"

#include <QAction>
#include <QMenu>

void TMainForm::CreateBenchMenu() {
    MainMenuEtcBenchModeMenu = new QAction(QStringLiteral("Bench Mode..."), this);
    MainMenuEtcBenchModeMenu->setObjectName(QStringLiteral("MainMenuEtcBenchModeMenu"));
    connect(MainMenuEtcBenchModeMenu, &QAction::triggered, this,
            [this] { Guarded([this] { MainMenuEtcBenchModeMenuClick(); }); });
    MainMenuEtcMenu->addSeparator();
    MainMenuEtcMenu->addAction(MainMenuEtcBenchModeMenu);
}

void TMainForm::MainMenuEtcBenchModeMenuClick() {
    if (ActionRunning()) return;
    TBenchModeDlg dlg(Link(), FDialogs, this);
    ApplyLanguageFont(&dlg);
    // The fleet history's record of each detector, when the history is kept.
    if (FBenchRecord)
        dlg.SetRecord(FBenchRecord);
    else if (FleetRecorder())
        dlg.SetRecord(BenchFleetStep);
    dlg.exec();
}

// Etc > Bump Test: opens the bump test window inside the action bracket, so no other device
// action of the main window runs meanwhile.

#include "BumpEntry.h"

#include "BumpTestDlg.h"
#include "Language.h"
#include "MainWindowHost.h"
#include "StUtils.h"

#include <QAction>
#include <QMenu>

TBumpEntry::TBumpEntry(IMainWindowHost& host) : FHost(host) {
    FMenuItem = new QAction(QStringLiteral("Bump Test..."), FHost.HostWindow());
    FMenuItem->setObjectName(QStringLiteral("MainMenuEtcBumpTestMenu"));
    QObject::connect(FMenuItem, &QAction::triggered, FHost.HostWindow(),
                     [this] { FHost.RunGuarded([this] { Open(); }); });
    FHost.EtcMenu()->addAction(FMenuItem);
    FHost.AddActionMenuItem(FMenuItem);
}

void TBumpEntry::Open() {
    THostActionScope scope(FHost);
    if (!scope.Started()) return;
    TBumpTestDlg dlg(FHost.Link(), FHost.Dialogs(), FHost.HostWindow(), Timings);
    FHost.ApplyLanguageFont(&dlg);
    dlg.Prepare(FHost.CurrentConfig());
    dlg.exec();
}

void TBumpEntry::ApplyLanguage() {
    FMenuItem->setText(LangText(109) + QStringLiteral("..."));
}

// Function > Alarm Test: opens the alarm test window inside the action bracket.

#include "AlarmTestEntry.h"

#include "AlarmTestDlg.h"
#include "Language.h"
#include "MainWindowHost.h"
#include "StUtils.h"

#include <QAction>
#include <QMenu>

TAlarmTestEntry::TAlarmTestEntry(IMainWindowHost& host, QMenu* functionMenu) : FHost(host) {
    // The action is parented to the host window, and AddActionMenuItem hands it to the host along
    // with its other action items.
    FMenuItem = new QAction(QStringLiteral("Alarm Test..."), FHost.HostWindow());
    FMenuItem->setObjectName(QStringLiteral("MainMenuFuncAlarmTestMenu"));
    // A trigger goes through the host's RunGuarded rather than calling Open directly.
    QObject::connect(FMenuItem, &QAction::triggered, FHost.HostWindow(),
                     [this] { FHost.RunGuarded([this] { Open(); }); });
    functionMenu->addAction(FMenuItem);
    FHost.AddActionMenuItem(FMenuItem);
}

void TAlarmTestEntry::Open() {
    // The scope lives until Open returns, so the bracket spans the whole modal exec; when another
    // action already runs, Started is false and nothing opens.
    THostActionScope scope(FHost);
    if (!scope.Started()) return;
    TAlarmTestDlg dlg(FHost.Link(), FHost.Dialogs(), FHost.HostWindow());
    FHost.ApplyLanguageFont(&dlg);
    dlg.exec();
}

// Replaces the English text set at construction with text 151 of the current language plus an
// ellipsis.
void TAlarmTestEntry::ApplyLanguage() {
    // LangText: 151
    FMenuItem->setText(LangText(151) + QStringLiteral("..."));
}

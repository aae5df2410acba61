// Etc > Connection Check: the check's window, opened from the menu or from a failure's box.

#include "ConnectionCheckEntry.h"

#include "ConnectionCheckDlg.h"
#include "MainWindowHost.h"
#include "StUtils.h"

#include <QAction>
#include <QMenu>

TConnectionCheckEntry::TConnectionCheckEntry(IMainWindowHost& host) : FHost(host) {
    FMenuItem = new QAction(LangText(340), FHost.HostWindow());
    FMenuItem->setObjectName(QStringLiteral("MainMenuEtcConnectionCheckMenu"));
    // Unlike the other entries, the trigger calls Open directly, without the host's RunGuarded.
    QObject::connect(FMenuItem, &QAction::triggered, FHost.HostWindow(), [this] { Open(); });
    FHost.EtcMenu()->addAction(FMenuItem);
    FHost.AddActionMenuItem(FMenuItem);
}

void TConnectionCheckEntry::Open() {
    // Open takes no action scope, so the check itself starts no bracket of its own.
    TConnectionCheckDlg dlg(FHost.HostWindow());
    FHost.ApplyLanguageFont(&dlg);
    // The window is shown before Check so it is on screen while the check runs; exec then keeps it
    // modal until it is closed.
    dlg.show();
    dlg.Check();
    dlg.exec();
}

// Text 340 without an ellipsis, the same text the constructor sets.
void TConnectionCheckEntry::ApplyLanguage() {
    FMenuItem->setText(LangText(340));
}

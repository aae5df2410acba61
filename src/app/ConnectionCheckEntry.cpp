// Etc > Connection Check: the check's window, opened from the menu or from a failure's box.

#include "ConnectionCheckEntry.h"

#include "ConnectionCheckDlg.h"
#include "MainWindowHost.h"

#include <QAction>
#include <QMenu>

TConnectionCheckEntry::TConnectionCheckEntry(IMainWindowHost& host) : FHost(host) {
    FMenuItem = new QAction(QStringLiteral("Connection Check"), FHost.HostWindow());
    FMenuItem->setObjectName(QStringLiteral("MainMenuEtcConnectionCheckMenu"));
    QObject::connect(FMenuItem, &QAction::triggered, FHost.HostWindow(), [this] { Open(); });
    FHost.EtcMenu()->addAction(FMenuItem);
    FHost.AddActionMenuItem(FMenuItem);
}

void TConnectionCheckEntry::Open() {
    TConnectionCheckDlg dlg(FHost.HostWindow());
    dlg.show();
    dlg.Check();
    dlg.exec();
}

// Etc > Data Log: opens the data-log window and binds its reads to the main window's action
// bracket.

#include "DataLogEntry.h"

#include "DataLogViewer.h"
#include "Language.h"
#include "MainWindowHost.h"
#include "StUtils.h"

#include <QAction>
#include <QMenu>

TDataLogEntry::TDataLogEntry(IMainWindowHost& host) : FHost(host) {
    FMenuItem = new QAction(QStringLiteral("Data Log"), FHost.HostWindow());
    FMenuItem->setObjectName(QStringLiteral("MainMenuEtcDataLogMenu"));
    QObject::connect(FMenuItem, &QAction::triggered, FHost.HostWindow(),
                     [this] { FHost.RunGuarded([this] { Open(); }); });
    // The item is not passed to AddActionMenuItem, unlike the other entries; the window brackets
    // each of its reads itself instead.
    FHost.EtcMenu()->addAction(FMenuItem);
}

void TDataLogEntry::Open() {
    // The viewer is created once, as a child of the host window, and reused; later calls only
    // renew its font and texts and bring it forward.
    if (!FViewer) {
        FViewer = new TDataLogViewer(FHost.Link(), FHost.Dialogs(), FHost.HostWindow());
        // Qt::Window makes the child a top-level window of its own instead of one drawn inside the
        // main window.
        FViewer->setWindowFlag(Qt::Window, true);
        // The viewer calls these around its reads; BeginAction's result tells it whether the read
        // may start.
        FViewer->BeginDeviceAction = [this] { return FHost.BeginAction(); };
        FViewer->EndDeviceAction = [this] { FHost.EndAction(); };
    }
    FHost.ApplyLanguageFont(FViewer);
    FViewer->ApplyTexts();
    FViewer->show();
    FViewer->raise();
    FViewer->activateWindow();
}

void TDataLogEntry::ApplyLanguage() {
    FMenuItem->setText(LangText(517));
    // The viewer's texts are renewed only once it exists; before the first Open only the menu item
    // changes.
    if (FViewer) FViewer->ApplyTexts();
}

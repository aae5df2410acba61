// Etc > Start-up Text... (StartTextEntry.h).

#include "StartTextEntry.h"

#include "MainWindowHost.h"
#include "StUtils.h"
#include "StartText.h"
#include "StartTextDlg.h"

#include <QAction>
#include <QMenu>

// LangText: 73

TStartTextEntry::TStartTextEntry(IMainWindowHost& host) : FHost(host) {
    // The host window owns the action, so the action lives as long as that window.
    FMenuItem = new QAction(QStringLiteral("Start-up Text..."), FHost.HostWindow());
    FMenuItem->setObjectName(QStringLiteral("MainMenuEtcStartTextMenu"));
    QObject::connect(FMenuItem, &QAction::triggered, FHost.HostWindow(),
                     [this] { FHost.RunGuarded([this] { Open(); }); });
    FHost.EtcMenu()->addAction(FMenuItem);
    FHost.AddActionMenuItem(FMenuItem);
    // Every detector configuration, from whatever source, replaces the remembered text.
    FHost.OnDetectorConfig(
        [this](const RSGDCFG& cfg, DetectorConfigSource) { FKnown = StartTextOf(cfg.mUnit); });
}

void TStartTextEntry::ApplyLanguage() {
    FMenuItem->setText(LangText(73));
}

void TStartTextEntry::Open() {
    THostActionScope scope(FHost);
    // When no host action can start, for example while another one runs, the window does not open.
    if (!scope.Started()) return;
    TStartTextDlg dlg(FHost.Link(), FHost.Dialogs(), FHost.HostWindow());
    FHost.ApplyLanguageFont(&dlg);
    // The window is seeded from the last text the detector was seen to hold, or else from the
    // shown configuration.
    dlg.Prepare(FKnown.value_or(StartTextOf(FHost.CurrentConfig().mUnit)));
    // Reads made inside the window update the remembered text. Because the connection is tied to
    // the window, it ends when the window is destroyed.
    QObject::connect(&dlg, &TStartTextDlg::Known, &dlg,
                     [this](const QString& text) { FKnown = text; });
    dlg.exec();
}

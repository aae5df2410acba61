// The fleet database every action records to, its note on the status line, and Etc > Fleet.

#include "FleetEntry.h"

#include "FleetDlg.h"
#include "FleetStore.h"
#include "Language.h"
#include "MainWindowHost.h"
#include "StUtils.h"

#include <QAction>
#include <QMenu>
#include <cstdio>

TFleetEntry::TFleetEntry(IMainWindowHost& host) : FHost(host) {
    QString error;
    FFleet = FleetStore::Open(FleetStore::SettingsUrl(), error);
    if (!error.isEmpty())
        std::fprintf(stderr, "kestra: fleet: %s\n", error.toLocal8Bit().constData());
    SetFleetRecorder(FFleet.get());

    FMenuItem = new QAction(QStringLiteral("Fleet"), FHost.HostWindow());
    FMenuItem->setObjectName(QStringLiteral("MainMenuEtcFleetMenu"));
    QObject::connect(FMenuItem, &QAction::triggered, FHost.HostWindow(),
                     [this] { FHost.RunGuarded([this] { Open(); }); });
    FHost.EtcMenu()->addAction(FMenuItem);
}

// The store leaves the recorder's place itself when it goes.
TFleetEntry::~TFleetEntry() = default;

void TFleetEntry::UseDemoFleet() {
    QString error;
    SetFleetRecorder(nullptr);
    FFleet = FleetStore::OpenDemo(error);
    if (!error.isEmpty())
        std::fprintf(stderr, "kestra: fleet: %s\n", error.toLocal8Bit().constData());
    SetFleetRecorder(FFleet.get());
}

// Records waiting in the spool file are safe and sent later; records the spool could not
// take are held in memory and said apart, since they are lost when the program ends.
QString TFleetEntry::Note() const {
    const int waiting = FFleet ? FFleet->Waiting() : 0;
    const int unsaved = FFleet ? FFleet->Unsaved() : 0;
    QString note;
    if (waiting > 0) note += QStringLiteral("  (%1: %2)").arg(LangText(579)).arg(waiting);
    if (unsaved > 0) note += QStringLiteral("  (%1: %2)").arg(LangText(582)).arg(unsaved);
    return note;
}

// The fleet window on the store the window records to, or on the fleet named in the
// settings when there is none (recording off or the URL refused at start). A database that
// cannot be reached is said in a box; the window then shows what the store gives (nothing)
// rather than not opening. The box says so in the current language; the store's own reason
// (the URL's fault, the database's message) follows as it stands.
void TFleetEntry::Open() {
    std::unique_ptr<FleetStore> own;
    FleetStore* store = FleetRecorder();
    if (!store) {
        QString error;
        own = FleetStore::Open(FleetStore::SettingsUrl(), error);
        if (!own) {
            FHost.Dialogs().Message(LangText(583), LangText(389) + QLatin1Char('\r') + error,
                                    IDialogs::Icon::Error);
            return;
        }
        store = own.get();
    }
    TFleetDlg dlg(FHost.HostWindow(), FHost.Dialogs(), FleetSourceOf(*store));
    if (!store->Connected())
        FHost.Dialogs().Message(LangText(583),
                                LangText(390) + QLatin1Char('\r') + store->LastError(),
                                IDialogs::Icon::Warning);
    FHost.ApplyLanguageFont(&dlg);
    dlg.exec();
}

void TFleetEntry::ApplyLanguage() {
    FMenuItem->setText(LangText(583));
}

// The main window's side of the fleet history: the database opened at start and made the
// recorder of every workflow, the status line's note while records wait in the spool, and
// Etc > Fleet.

#include "FleetDlg.h"
#include "FleetStore.h"
#include "Language.h"
#include "Mains.h"
#include "StUtils.h"

#include <cstdio>

void TMainForm::SetUpFleet() {
    QString error;
    FFleet = FleetStore::Open(FleetStore::SettingsUrl(), error);
    if (!error.isEmpty())
        std::fprintf(stderr, "kestra: fleet: %s\n", error.toLocal8Bit().constData());
    SetFleetRecorder(FFleet.get());
}

void TMainForm::UseDemoFleet() {
    QString error;
    SetFleetRecorder(nullptr);
    FFleet = FleetStore::OpenDemo(error);
    if (!error.isEmpty())
        std::fprintf(stderr, "kestra: fleet: %s\n", error.toLocal8Bit().constData());
    SetFleetRecorder(FFleet.get());
}

// Records waiting in the spool file are safe and sent later; records the spool could not
// take are held in memory and said apart, since they are lost when the program ends.
QString TMainForm::FleetNote() const {
    const int waiting = FFleet ? FFleet->Waiting() : 0;
    const int unsaved = FFleet ? FFleet->Unsaved() : 0;
    QString note;
    if (waiting > 0) note += QStringLiteral("  (%1: %2)").arg(LangText(579)).arg(waiting);
    if (unsaved > 0) note += QStringLiteral("  (%1: %2)").arg(LangText(582)).arg(unsaved);
    return note;
}

// Etc > Fleet: the fleet window on the store the window records to, or on the fleet named
// in the settings when there is none (recording off or the URL refused at start). A database
// that cannot be reached is said in a box; the window then shows what the store gives
// (nothing) rather than not opening.
void TMainForm::MainMenuEtcFleetMenuClick() {
    std::unique_ptr<FleetStore> own;
    FleetStore* store = FleetRecorder();
    if (!store) {
        QString error;
        own = FleetStore::Open(FleetStore::SettingsUrl(), error);
        if (!own) {
            FDialogs.Message(LangText(583), error, IDialogs::Icon::Error);
            return;
        }
        store = own.get();
    }
    TFleetDlg dlg(this, FDialogs, FleetSourceOf(*store));
    if (!store->Connected())
        FDialogs.Message(LangText(583), store->LastError(), IDialogs::Icon::Warning);
    if (LangIndex >= 0 && LangIndex < static_cast<int>(LangList.size())) {
        QFont f = dlg.font();
        f.setFamily(LangList[static_cast<size_t>(LangIndex)].mFont);
        dlg.setFont(f);
    }
    dlg.exec();
}

// The main window's side of the fleet history: the database opened at start and made the
// recorder of every workflow, and the status line's note while records wait in the spool.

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

QString TMainForm::FleetNote() const {
    const int waiting = FFleet ? FFleet->Waiting() : 0;
    if (waiting == 0) return {};
    return QStringLiteral("  (%1: %2)").arg(LangText(579)).arg(waiting);
}

// Etc > Fleet: the fleet window on the store the window records to, or on the fleet named
// in the settings when recording is off. A database that cannot be reached is said in a
// box; the window then shows what the store gives (nothing) rather than not opening.

#include "FleetDlg.h"
#include "Language.h"
#include "Mains.h"
#include "StUtils.h"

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

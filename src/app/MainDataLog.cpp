// Etc > Data Log: the data-log window over the main window's link. The window is not
// modal, so the chart stays at hand; a read in it is a device action of the main window
// (its bracket turns the other device controls off), and a read is refused while another
// action runs.

#include "DataLogViewer.h"
#include "Language.h"
#include "Mains.h"

void TMainForm::MainMenuEtcDataLogMenuClick() {
    if (!FDataLogViewer) {
        FDataLogViewer = new TDataLogViewer(Link(), FDialogs, this);
        FDataLogViewer->setWindowFlag(Qt::Window, true);
        FDataLogViewer->BeginDeviceAction = [this] { return BeginAction(); };
        FDataLogViewer->EndDeviceAction = [this] { EndAction(); };
    }
    ApplyLanguageFont(FDataLogViewer);
    FDataLogViewer->ApplyTexts();
    FDataLogViewer->show();
    FDataLogViewer->raise();
    FDataLogViewer->activateWindow();
}

// The main window's Log Reset, Power Down and Sensor Calibration buttons and the span gas
// menu item: they bind the cores (FactoryCommands, the calibration windows) to the status
// line and the "one action at a time" bracket.

#include "ChangeGass.h"
#include "FactoryCommands.h"
#include "Language.h"
#include "Mains.h"
#include "ResultMessages.h"
#include "SensorCals.h"
#include "StUtils.h"

#include <QAction>
#include <QPushButton>

void TMainForm::SetUpFactoryWorkflows() {
    connect(FactoryOptLogResetBtn, &QPushButton::clicked, this,
            [this] { Guarded([this] { FactoryOptLogResetBtnClick(); }); });
    connect(FactoryOptTurnOffBtn, &QPushButton::clicked, this,
            [this] { Guarded([this] { FatoryOptTurnOffBtnClick(); }); });
    connect(UserOptCalBtn, &QPushButton::clicked, this,
            [this] { Guarded([this] { UserOptCalBtnClick(); }); });
    connect(MainMenuFuncChangeSpangasMenu, &QAction::triggered, this,
            [this] { Guarded([this] { MainMenuFuncChangeSpangasMenuClick(); }); });
}

uint8_t TMainForm::CoreExchange(const QString& title, const std::function<uint8_t()>& action) {
    SetStatusLine(kStatusWhite, kStatusBlack, BusyStatusText(title));
    uint8_t status = 0;
    try {
        status = action();
    } catch (...) {
        // The port could not be opened: the line shows the port failure, the exception's
        // own text follows in the general error display.
        SetStatusLine(kStatusRed, kStatusWhite, ResultStatusText(ResultFor(stPortError), title));
        throw;
    }
    ShowResult(status, title, true);
    return status;
}

void TMainForm::ApplyLanguageFont(QWidget* window) const {
    if (LangIndex < 0 || static_cast<size_t>(LangIndex) >= LangList.size()) return;
    QFont f = window->font();
    f.setFamily(LangList[static_cast<size_t>(LangIndex)].mFont);
    window->setFont(f);
}

void TMainForm::FactoryOptLogResetBtnClick() {
    TActionScope scope(*this);
    if (!scope.Started()) return;
    CoreExchange(LangText(414), [this] { return RunLogReset(*FSession); });
}

void TMainForm::FatoryOptTurnOffBtnClick() {
    TActionScope scope(*this);
    if (!scope.Started()) return;
    CoreExchange(LangText(242), [this] { return RunPowerDown(*FSession); });
}

void TMainForm::UserOptCalBtnClick() {
    TActionScope scope(*this);
    if (!scope.Started()) return;
    // No busy text: on success the status line keeps the previous action's outcome.
    uint8_t status = 0;
    try {
        status = ReadConfigForCalibration(*FSession, FSGDCFG);
    } catch (...) {
        SetStatusLine(kStatusRed, kStatusWhite,
                      ResultStatusText(ResultFor(stPortError), LangText(403)));
        throw;
    }
    if (status != 0) {
        ShowResult(status, LangText(403), true);
        return;
    }
    ShowConfig();
    DetectorConfigFound(FSGDCFG, DetectorConfigSource::Read);
    const int row = SensorTypeIndex(FSGDCFG.mGas.mSensorType);
    if (row == -1) {
        FDialogs.Message(LangText(420), LangText(499) + QLatin1Char('\r') + LangText(500),
                         IDialogs::Icon::Error);
        return;
    }
    TSensorCalDlg dialog(Link(), FDialogs, this);
    ApplyLanguageFont(&dialog);
    dialog.ShowDlg(FSGDCFG, row);
}

void TMainForm::MainMenuFuncChangeSpangasMenuClick() {
    TActionScope scope(*this);
    if (!scope.Started()) return;
    TChangeGasDlg dialog(Link(), this);
    ApplyLanguageFont(&dialog);
    dialog.ShowDlg();
}

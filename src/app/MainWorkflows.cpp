// The main window's device workflows: the identity check with its badge, Read Device,
// Write Device, Save Event Log, and the editing aids of the settings controls. The device
// work itself is DeviceSession's (shared with the command-line tool); this file binds it to
// the controls, the status line and the "one action at a time" bracket.

#include "Label3DBorder.h"
#include "Language.h"
#include "Mains.h"
#include "ProfileEntry.h"
#include "ResultMessages.h"
#include "RxSpinEdit.h"
#include "StUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

void TMainForm::SetUpDeviceWorkflows() {
    FSession = std::make_unique<DeviceSession>(*FComSGD);
    FSession->OnBadgeClear = [this] { UserOptIDLabel->setText(QString()); };
    FSession->OnIdentity = [this](const RSGDIdenty& identity) { ShowIdentity(identity); };
    // The handshake may take seconds per port: the window stays painted meanwhile, but no
    // input is taken, so nothing else can start before the action has ended.
    FComSGD->OnIdle = [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
    // What an action has changed on the window (the configuration shown after a read) is
    // painted in the pauses the link must keep anyway, rather than after the link is closed.
    // Only paints: no input, timer or other posted work runs inside an exchange.
    FComSGD->OnPause = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest); };

    connect(UserOptReadDeviceBtn, &QPushButton::clicked, this,
            [this] { Guarded([this] { UserReadDeviceBtnClick(); }); });
    connect(UserOptWriteDeviceBtn, &QPushButton::clicked, this,
            [this] { Guarded([this] { UserWriteDeviceBtnClick(); }); });
    connect(UserOptLogSaveBtn, &QPushButton::clicked, this,
            [this] { Guarded([this] { UserOptLogSaveBtnClick(); }); });
    for (TRxSpinEdit* spin : {UserOptHighAlarmSpin, UserOptLowAlarmSpin, UserOptCalIntervalSpin,
                              UserOptBumpIntervalSpin, UserOptTestIntervalSpin}) {
        connect(spin, &TRxSpinEdit::entered, this, [this, spin] { UserHighAlarmSpinEnter(spin); });
        connect(spin, &TRxSpinEdit::exited, this, [this, spin] { UserHighAlarmSpinExit(spin); });
    }
    UserOptIDEdit->installEventFilter(this);
}

// =========================================================================================
// Identity

uint8_t TMainForm::CheckIdentity(uint8_t product, RSGDIdenty& identity) {
    return FSession->CheckIdentity(product, identity);
}

void TMainForm::ShowIdentity(const RSGDIdenty& identity) {
    UserOptIDLabel->setText(QString::fromLatin1(kProductBadge));
    FCurLife = identity.mLife;
}

// =========================================================================================
// Action bracket

uint8_t TMainForm::DeviceExchange(const QString& title, const std::function<uint8_t()>& body) {
    SetStatusLine(kStatusWhite, kStatusBlack, BusyStatusText(title));
    uint8_t status = 0;
    try {
        status = Link().OpenUSB(LastComPort, 5.0f);
        if (status == 0) status = body();
        Link().CloseUSB(status);
    } catch (...) {
        // A port that could not be opened (or failed otherwise outside an exchange): the
        // port is left closed, the line shows the serial port failure instead of staying
        // busy, and the exception's own text follows in the general error display.
        try {
            Link().ComClose();
        } catch (...) {}
        SetStatusLine(kStatusRed, kStatusWhite, ResultStatusText(ResultFor(stPortError), title));
        throw;
    }
    ShowResult(status, title, true);
    return status;
}

// =========================================================================================
// Read Device

uint8_t TMainForm::ReadConfig() {
    const uint8_t status = FSession->ReadConfig(FSGDCFG);
    if (status == 0) {
        ShowConfig();
        DetectorConfigFound(FSGDCFG, DetectorConfigSource::ReadDevice);
    }
    return status;
}

void TMainForm::UserReadDeviceBtnClick() {
    TActionScope scope(*this);
    if (!scope.Started()) return;
    DeviceExchange(LangText(403), [this] { return ReadConfig(); });
}

// =========================================================================================
// Write Device

UserSettings TMainForm::ReadUserSettings() const {
    UserSettings s;
    s.highAlarm = UserOptHighAlarmSpin->Value();
    s.lowAlarm = UserOptLowAlarmSpin->Value();
    s.calDays = UserOptCalIntervalSpin->Value();
    s.bumpDays = UserOptBumpIntervalSpin->Value();
    s.testHours = UserOptTestIntervalSpin->Value();
    s.userId = UserOptIDEdit->text();
    s.dispEntry = UserOptDispCombo->currentIndex();
    s.hideBumpLed = UserOptHideBumpLEDCheck->isChecked();
    s.manualSelfTest = UserOptManulSelfTestCheck->isChecked();
    return s;
}

RSGDCFG TMainForm::BuildConfig() const {
    return BuildConfigFrom(ReadUserSettings());
}

uint8_t TMainForm::WriteConfig() {
    // The write, then both blocks read back and compared; what was read back is what the
    // detector holds, so the marks show what still differs (nothing after a good write).
    const WriteVerifyResult r = WriteAndVerify(*FSession, FSGDCFG);
    FWriteMismatches = r.mismatches;
    FWriteUnverified = r.writeAcknowledged && !r.readBackValid;
    if (r.readBackValid) DetectorConfigFound(r.readBack, DetectorConfigSource::ReadBack);
    return r.status;
}

void TMainForm::UserWriteDeviceBtnClick() {
    TActionScope scope(*this);
    if (!scope.Started()) return;
    // A number typed into a spin edit counts even when the edit has not been left yet.
    for (TRxSpinEdit* spin : {UserOptHighAlarmSpin, UserOptLowAlarmSpin, UserOptCalIntervalSpin,
                              UserOptBumpIntervalSpin, UserOptTestIntervalSpin})
        spin->interpretText();
    FSGDCFG = BuildConfig();
    if (!AlarmsValid(FSGDCFG)) {
        // Nothing is sent and the status line keeps what it showed.
        FDialogs.Message(LangText(502), LangText(503) + QLatin1Char('\r') + LangText(504),
                         IDialogs::Icon::Error);
        return;
    }
    FWriteMismatches.clear();
    FWriteUnverified = false;
    const uint8_t status = DeviceExchange(LangText(406), [this] { return WriteConfig(); });
    // The write went through but could not be read back: said after the failure's own box,
    // so nobody takes the failure for "nothing was written".
    if (FWriteUnverified) {
        FDialogs.Message(LangText(406), LangText(580), IDialogs::Icon::Warning);
        return;
    }
    // A mismatch is a failure: red line, then the box with each field written and read.
    if (status == kVerifyMismatch) {
        ShowWriteMismatches(LangText(406));
        return;
    }
    if (status == 0 && FProfiles->PendingSpanGas()) FProfiles->WritePendingSpanGas();
    // The start-up text last, once the span gas (if any) went through.
    if (status == 0 && !FProfiles->PendingSpanGas() && FProfiles->PendingLogo())
        FProfiles->WritePendingLogo();
}

void TMainForm::ShowWriteMismatches(const QString& title) {
    if (FWriteMismatches.empty()) return;
    FDialogs.Message(title, LangText(555) + QLatin1Char('\r') + MismatchLines(FWriteMismatches),
                     IDialogs::Icon::Error);
}

// =========================================================================================
// Save Event Log

uint8_t TMainForm::ReadEventLog(RCommBuf& memory, RSGDIdenty& identity) {
    const uint8_t status = FSession->ReadEventLog(memory, identity, FSGDCFG);
    if (status == 0) {
        ShowConfig();
        DetectorConfigFound(FSGDCFG, DetectorConfigSource::Read);
    }
    return status;
}

void TMainForm::UserOptLogSaveBtnClick() {
    TActionScope scope(*this);
    if (!scope.Started()) return;
    RCommBuf memory{};
    RSGDIdenty identity{};
    const uint8_t status =
        DeviceExchange(LangText(410), [&] { return ReadEventLog(memory, identity); });
    // The report step stays inside the action: its boxes are part of it.
    if (status == 0)
        SaveEventReport(memory, identity, FSGDCFG, FDialogs, QDateTime::currentDateTime());
}

// =========================================================================================
// Editing aids

void TMainForm::UserHighAlarmSpinEnter(TRxSpinEdit* spin) {
    if (spin->isReadOnly()) return;
    QPalette pal = spin->palette();
    pal.setColor(QPalette::Base, kSpinFocusColor);
    spin->setPalette(pal);
}

void TMainForm::UserHighAlarmSpinExit(TRxSpinEdit* spin) {
    if (spin->isReadOnly()) return;
    QPalette pal = spin->palette();
    pal.setColor(QPalette::Base, QApplication::palette(spin).color(QPalette::Base));
    spin->setPalette(pal);
}

bool TMainForm::UserIDEditKeyPress(QChar key) {
    const char16_t c = key.unicode();
    return c == 8 || c == 13 || c == u' ' || c == u'-' || (c >= u'0' && c <= u'9') ||
           (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

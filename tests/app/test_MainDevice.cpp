// The main window's device buttons against the virtual detector: Read Device (frames,
// what the controls show, failures that change nothing), Write Device (the bytes the
// detector receives, the alarm check), the one-action-at-a-time bracket (controls off
// while an action runs, on again after every outcome, also after an exception), and the
// editing aids of the settings controls.

#include "DeviceWindowFixture.h"
#include "RxSpinEdit.h"
#include "USBtoUART.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <functional>

namespace {

using MainDevice = DeviceWindowFixture;

// The seven buttons that start a device action; the bracket tests expect each of them disabled
// while an action runs and enabled after every outcome.
std::vector<QWidget*> ActionButtons(const TMainForm& f) {
    return {f.UserOptReadDeviceBtn, f.UserOptWriteDeviceBtn, f.UserOptLogSaveBtn,   f.UserOptCalBtn,
            f.UserOptFMOpenBtn,     f.FactoryOptLogResetBtn, f.FactoryOptTurnOffBtn};
}

// The menu entries the bracket turns off; the Language menu is reached through its menuAction.
std::vector<QAction*> ActionMenus(const TMainForm& f) {
    return {f.MainMenuLangMenu->menuAction(), f.MainMenuFuncGasReadingMenu,
            f.MainMenuFuncChangeSpangasMenu, f.MainMenuEtcPortResetMenu};
}

// ------------------------------------------------------------------ Read Device

TEST_F(MainDevice, ReadDeviceFramesStatusLineAndBadge) {
    TMainForm& form = Shown();
    sim::Identity id = Det.identity();
    // The detector's life counter is set before the read, which must copy it into FCurLife.
    id.life = 5000000;
    Det.setIdentity(id);
    EXPECT_TRUE(form.UserOptIDLabel->text().isEmpty());

    form.UserOptReadDeviceBtn->click();

    // The exact frame order of a read session; any request added, dropped or reordered fails here.
    EXPECT_EQ(Frames(), (std::vector<std::string>{"E2 95", "A0 00 62", "5F 00 2D", "80 00 82",
                                                  Checked("50 00"), "80 00 82", "E3 00 A1"}));
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T403... T35"));
    EXPECT_EQ(Background(form.StatusLabel), kStatusGreen);
    EXPECT_EQ(form.UserOptIDLabel->text(), QStringLiteral("nolva SG"));
    EXPECT_EQ(form.FCurLife, 5000000u);
    EXPECT_TRUE(Dialogs.calls.empty());
    // The port is closed again once the read is done.
    EXPECT_FALSE(form.Link().RSCom.Enabled());
    // FSGDCFG is what the detector holds.
    RCommBuf unit{};
    // Encoding the form's unit configuration again and comparing its first 128 bytes with the
    // detector's unit block proves the read decoded that block without loss.
    EncodeUnitCFG(form.FSGDCFG.mUnit, unit);
    const auto block = Det.unitBlock();
    EXPECT_EQ(0, std::memcmp(unit.mBuf, block.data(), 128));
}

TEST_F(MainDevice, ReadDeviceShowsEveryDisplayCase) {
    // A second sensor row whose maximum is 10 (a SENSOR section replaces the built-in rows).
    WriteSettings("[SENSOR]\nH2S=1,ppm,180,0,100\nNH3=16,ppm,180,0,10\n");
    TMainForm& form = Shown();
    using Setup = std::function<void(RSGDCFG&, sim::Identity&)>;
    using Check = std::function<void(TMainForm&, const QDateTime& before, const QDateTime& after)>;
    // display builds a setup that writes the flags into mUnitFlags and a check of the display
    // combo entry and two check boxes, bit 0x02 for hiding the bump LED and 0x08 for manual self
    // test; for example 0x0F expects entry 1 with both boxes checked.
    auto display = [](uint8_t flags, int entry) {
        return std::pair<Setup, Check>{
            [flags](RSGDCFG& c, sim::Identity&) { c.mUnit.mUnitFlags = flags; },
            [flags, entry](TMainForm& f, const QDateTime&, const QDateTime&) {
                EXPECT_EQ(f.UserOptDispCombo->currentIndex(), entry);
                EXPECT_EQ(f.UserOptHideBumpLEDCheck->isChecked(), (flags & 0x02) != 0);
                EXPECT_EQ(f.UserOptManulSelfTestCheck->isChecked(), (flags & 0x08) != 0);
            }};
    };
    // The date of a stamp that lies one day before the counter now, at the time of the read.
    auto yesterday = [](const QDateTime& before, const QDateTime& after) {
        // The read's clock time is only known to lie between before and after, so every second of
        // that span, plus one, gives a candidate date one day earlier; the label must equal one of
        // them.
        QStringList texts;
        for (QDateTime t = before; t <= after.addSecs(1); t = t.addSecs(1))
            texts << FormatClock(t.addDays(-1), DateFormatIndex);
        return texts;
    };
    struct Row {
        const char* name;
        Setup setup;
        Check check;
    };
    const std::pair<Setup, Check> modes[] = {display(0x00, 2), display(0x05, 1), display(0x01, 0),
                                             display(0x03, 0), display(0x04, 2), display(0x0F, 1)};
    std::vector<Row> rows = {
        {"alarm 150 with the H2S row",
         [](RSGDCFG& c, sim::Identity&) {
             c.mGas.mSensorType = 1;
             // The stored alarms are ten times the shown value: 150 shows as 15.0 and 55 as 5.5.
             c.mGas.mAlarmHigh = 150;
             c.mGas.mAlarmLow = 55;
         },
         [](TMainForm& f, const QDateTime&, const QDateTime&) {
             EXPECT_EQ(f.UserOptGasTypeLabel->text(), QStringLiteral("H2S"));
             // The H2S row's maximum of 100 becomes the spin's maximum.
             EXPECT_DOUBLE_EQ(f.UserOptHighAlarmSpin->MaxValue(), 100.0);
             EXPECT_DOUBLE_EQ(f.UserOptHighAlarmSpin->Value(), 15.0);
             EXPECT_DOUBLE_EQ(f.UserOptLowAlarmSpin->Value(), 5.5);
         }},
        {"alarm 150 with a row whose maximum is 10",
         [](RSGDCFG& c, sim::Identity&) {
             c.mGas.mSensorType = 16;
             c.mGas.mAlarmHigh = 150;
         },
         [](TMainForm& f, const QDateTime&, const QDateTime&) {
             EXPECT_EQ(f.UserOptGasTypeLabel->text(), QStringLiteral("NH3"));
             // With the NH3 row's maximum of 10, the same stored 150 (15.0) is shown held at 10.0,
             // written with the user locale and one decimal.
             EXPECT_DOUBLE_EQ(f.UserOptHighAlarmSpin->MaxValue(), 10.0);
             EXPECT_DOUBLE_EQ(f.UserOptHighAlarmSpin->Value(), 10.0);
             EXPECT_EQ(f.UserOptHighAlarmSpin->text(), UserLocale().toString(10.0, 'f', 1));
         }},
        {"user ID A B # C and two zero bytes",
         [](RSGDCFG& c, sim::Identity&) { std::memcpy(c.mUnit.mUserID, "AB#C\0\0", 6); },
         [](TMainForm& f, const QDateTime&, const QDateTime&) {
             // '#' shows as a blank and the two trailing zero bytes are dropped, so "AB#C" with
             // two zeros shows "AB C"; six blanks show as an empty edit.
             EXPECT_EQ(f.UserOptIDEdit->text(), QStringLiteral("AB C"));
         }},
        {"user ID of six blanks",
         [](RSGDCFG& c, sim::Identity&) { std::memcpy(c.mUnit.mUserID, "      ", 6); },
         [](TMainForm& f, const QDateTime&, const QDateTime&) {
             EXPECT_EQ(f.UserOptIDEdit->text(), QString());
         }},
        {"serial of ten characters, versions, life and intervals",
         [](RSGDCFG& c, sim::Identity&) {
             std::memcpy(c.mUnit.mSerialAscii, "KS01234567", 10);
             c.mUnit.mFwVersion = 23;
             c.mUnit.mHwVersion = 5;
             c.mUnit.mLifeRemaining = 2800000;
             c.mUnit.mSelfTestInterval = 24;
             c.mGas.mCalInterval = 86400 * 5 / 2; // 2.5 days: halves go to the even side
             c.mGas.mBumpInterval = 30;
         },
         [](TMainForm& f, const QDateTime&, const QDateTime&) {
             EXPECT_EQ(f.UserOptSerialLabel->text(), QStringLiteral("KS01234567"));
             // Firmware 23 is shown as 2.3 and hardware 5 as 005 in this fixed layout.
             EXPECT_EQ(f.UserOptVersionLabel->text(), QStringLiteral("  FW = 2.3,    HW = 005"));
             EXPECT_EQ(f.UserOptLifeLabel->text(), QStringLiteral("1 T1 2 T2"));
             EXPECT_DOUBLE_EQ(f.UserOptTestIntervalSpin->Value(), 24.0);
             EXPECT_DOUBLE_EQ(f.UserOptCalIntervalSpin->Value(), 2.0);
             EXPECT_DOUBLE_EQ(f.UserOptBumpIntervalSpin->Value(), 30.0);
         }},
        {"stamps: not set, a date, newer than the counter",
         [](RSGDCFG& c, sim::Identity& id) {
             id.life = 5000000;
             c.mGas.mLastCal = 5086400;
             c.mGas.mLastBump = 4000000;
             // A test time of 0xFFFFFFFF shows "---"; the alarm count and 4000000000 total alarm
             // time show as plain unsigned numbers.
             c.mUnit.mTestTime = 0xFFFFFFFF;
             c.mUnit.mAlarmCount = 12;
             c.mUnit.mTotalAlarmTime = 4000000000u;
         },
         [yesterday](TMainForm& f, const QDateTime& before, const QDateTime& after) {
             EXPECT_TRUE(yesterday(before, after).contains(f.FatoryOptGasLastCalLabel->text()))
                 << f.FatoryOptGasLastCalLabel->text().toStdString();
             EXPECT_EQ(f.FatoryOptGasLastBumpTimerLabel->text(), QStringLiteral("???"));
             EXPECT_EQ(f.FactoryOptUnitTestTimeLabel->text(), QStringLiteral("---"));
             EXPECT_EQ(f.FactoryOptUnitAlarmCountLabel->text(), QStringLiteral("12"));
             EXPECT_EQ(f.FactoryOptUnitTotalAlarmTimeLabel->text(), QStringLiteral("4000000000"));
         }},
        {"ON/OFF model",
         [](RSGDCFG& c, sim::Identity& id) {
             id.life = 5000000;
             // Factory flag 0x40 makes the life label "ON/OFF Model"; a calibration stamp of
             // 2147483633 still shows a date, while 2147483634 for the bump shows "---".
             c.mUnit.mUnitFactoryFlags = 0x40;
             c.mGas.mLastCal = 2147483633u; // the last stamp such a model accepts
             c.mGas.mLastBump = 2147483634u;
         },
         [](TMainForm& f, const QDateTime&, const QDateTime&) {
             EXPECT_EQ(f.UserOptLifeLabel->text(), QStringLiteral("ON/OFF Model"));
             EXPECT_NE(f.FatoryOptGasLastCalLabel->text(), QStringLiteral("---"));
             EXPECT_NE(f.FatoryOptGasLastCalLabel->text(), QStringLiteral("???"));
             EXPECT_EQ(f.FatoryOptGasLastBumpTimerLabel->text(), QStringLiteral("---"));
         }},
    };
    // The six display cases join the rows under one trace name.
    for (const auto& [setup, check] : modes)
        rows.push_back({"display mode bits", setup, check});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from DefaultSGDCFG and a fresh Identity, so nothing from the previous
        // row carries over; SetBlocks gives the configuration to the detector.
        RSGDCFG cfg;
        DefaultSGDCFG(cfg);
        sim::Identity id;
        row.setup(cfg, id);
        SetBlocks(cfg);
        Det.setIdentity(id);
        const QDateTime before = QDateTime::currentDateTime();
        form.UserOptReadDeviceBtn->click();
        const QDateTime after = QDateTime::currentDateTime();
        // A read that did not succeed would leave the old configuration, so the rest of the row is
        // meaningless and the row stops here.
        ASSERT_EQ(form.StatusLabel->text(), QStringLiteral("T403... T35"));
        // The unit and gas parts of FSGDCFG must equal byte for byte what was given to the
        // detector.
        EXPECT_EQ(0, std::memcmp(&form.FSGDCFG.mUnit, &cfg.mUnit, sizeof cfg.mUnit));
        EXPECT_EQ(0, std::memcmp(&form.FSGDCFG.mGas, &cfg.mGas, sizeof cfg.mGas));
        row.check(form, before, after);
    }
}

// What the configuration controls show, to compare before and after a failed read.
QStringList ControlTexts(const TMainForm& f) {
    // Walks every child of UserOptPanel in findChildren order, so two calls on unchanged controls
    // give equal lists; a spin box's inner QLineEdit is a child too, so its text appears both as
    // the spin's and the edit's.
    QStringList out;
    for (const QWidget* w : f.UserOptPanel->findChildren<QWidget*>()) {
        if (const auto* l = qobject_cast<const QLabel*>(w)) out << l->text();
        if (const auto* s = qobject_cast<const QAbstractSpinBox*>(w)) out << s->text();
        if (const auto* e = qobject_cast<const QLineEdit*>(w)) out << e->text();
        if (const auto* c = qobject_cast<const QComboBox*>(w)) out << c->currentText();
        if (const auto* b = qobject_cast<const QCheckBox*>(w))
            out << QString::number(b->isChecked());
    }
    return out;
}

TEST_F(MainDevice, GasBlockFailingThreeTimesChangesNothingShown) {
    TMainForm& form = Shown();
    // A first good read puts the detector's settings on the screen and in FSGDCFG.
    form.UserOptReadDeviceBtn->click(); // the detector's settings on the screen
    ASSERT_EQ(Background(form.StatusLabel), kStatusGreen);
    const RSGDCFG before = form.FSGDCFG;
    // The badge is cleared so ControlTexts compares only the configuration controls.
    form.UserOptIDLabel->setText(QString()); // so the list below does not hold the badge
    const QStringList shown = ControlTexts(form);

    RSGDCFG other;
    DefaultSGDCFG(other);
    other.mGas.mAlarmHigh = 420;
    std::memcpy(other.mUnit.mSerialAscii, "CHANGED000", 10);
    other.mUnit.mUnitFlags = 0x0F;
    // The detector now holds quite different blocks, but three silences on 0x50 make every try of
    // the gas block fail, so none of those values may appear.
    SetBlocks(other);
    Det.setFault(0x50, {sim::FaultKind::Silence, 3, 0, {}});
    Det.clearFrames();
    form.UserOptReadDeviceBtn->click();

    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T403... T36"));
    EXPECT_EQ(Background(form.StatusLabel), kStatusRed);
    ASSERT_EQ(Dialogs.Of(QStringLiteral("message")).size(), 1u);
    EXPECT_EQ(Dialogs.calls.back().text, T(465));
    // A failed read leaves FSGDCFG byte for byte as it was.
    EXPECT_EQ(0, std::memcmp(&form.FSGDCFG, &before, sizeof before));
    // Only the badge changed: the detector did answer.
    EXPECT_EQ(form.UserOptIDLabel->text(), QStringLiteral("nolva SG"));
    form.UserOptIDLabel->setText(QString());
    EXPECT_EQ(ControlTexts(form), shown);
    int selects = 0;
    // Each try sends one frame starting with "50 00"; three of them means the read tried exactly
    // three times before giving up.
    for (const auto& f : Frames())
        selects += f.rfind("50 00", 0) == 0;
    EXPECT_EQ(selects, 3);
}

TEST_F(MainDevice, ForeignProductIsShownAndNothingMoreIsRead) {
    TMainForm& form = Shown();
    sim::Identity id = Det.identity();
    id.pid = 2;
    id.life = 777777;
    Det.setIdentity(id);
    const RSGDCFG before = form.FSGDCFG;

    form.UserOptReadDeviceBtn->click();

    // A product id of 2 stops the session after the identity request: nothing else is read.
    EXPECT_EQ(Frames(), (std::vector<std::string>{"E2 95", "A0 00 62"}));
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T403... T36"));
    EXPECT_EQ(Background(form.StatusLabel), kStatusRed);
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    EXPECT_EQ(Dialogs.calls[0].kind, QStringLiteral("message"));
    EXPECT_EQ(Dialogs.calls[0].caption, T(403));
    EXPECT_EQ(Dialogs.calls[0].text, T(474));
    EXPECT_EQ(Dialogs.calls[0].icon, IDialogs::Icon::Error);
    // Any device that answers is shown in the badge and gives its counter.
    EXPECT_EQ(form.UserOptIDLabel->text(), QStringLiteral("nolva SG"));
    EXPECT_EQ(form.FCurLife, 777777u);
    // The badge and FCurLife, 777777, follow the answering device, while the configuration stays
    // untouched.
    EXPECT_EQ(0, std::memcmp(&form.FSGDCFG, &before, sizeof before));
}

TEST_F(MainDevice, FailedIdentityClearsTheBadge) {
    TMainForm& form = Shown();
    form.UserOptReadDeviceBtn->click();
    ASSERT_EQ(form.UserOptIDLabel->text(), QStringLiteral("nolva SG"));
    const uint32_t life = form.FCurLife;
    // A silenced identity request empties the badge but leaves FCurLife from the earlier read.
    Det.setFault(0xA0, {sim::FaultKind::Silence, -1, 0, {}});
    form.UserOptReadDeviceBtn->click();
    EXPECT_EQ(form.UserOptIDLabel->text(), QString());
    EXPECT_EQ(form.FCurLife, life);
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T403... T36"));
}

// ------------------------------------------------------------------ Write Device

struct Settings {
    // The values Enter puts into the controls, in the order it sets them.
    double high, low;
    int cal, bump, test;
    QString id; // set as text: what a paste could leave in the edit
    int disp;
    bool hide, manual;
};

// The spins take their values through SetValue, the edit through setText, so nothing is typed.
void Enter(TMainForm& f, const Settings& s) {
    f.UserOptHighAlarmSpin->SetValue(s.high);
    f.UserOptLowAlarmSpin->SetValue(s.low);
    f.UserOptCalIntervalSpin->SetValue(s.cal);
    f.UserOptBumpIntervalSpin->SetValue(s.bump);
    f.UserOptTestIntervalSpin->SetValue(s.test);
    f.UserOptIDEdit->setText(s.id);
    f.UserOptDispCombo->setCurrentIndex(s.disp);
    f.UserOptHideBumpLEDCheck->setChecked(s.hide);
    f.UserOptManulSelfTestCheck->setChecked(s.manual);
}

TEST_F(MainDevice, WriteDeviceSendsTheSettingsBytes) {
    TMainForm& form = Shown();
    struct Case {
        const char* name;
        Settings s;
        std::string unit8; // the 8 unit bytes as sent
        std::string gas10; // the 10 gas bytes as sent
    };
    const Case cases[] = {
        {"equal alarms, entry 1 and both boxes, ID AB",
         {10.0, 10.0, 0, 0, 20, QStringLiteral("AB"), 1, true, true},
         "0F 41 42 20 20 20 20 14",
         "00 64 00 64 00 00 00 00 00 00"},
        {"entry 2 and no box, empty ID, a year, high 25.0",
         {25.0, 0.5, 365, 30, 168, QString(), 2, false, false},
         "00 20 20 20 20 20 20 A8",
         "00 FA 00 05 01 E1 33 80 00 1E"},
        {"entry 0, a pasted ID: upper case, cut to six, odd characters as blanks",
         {12.3, 4.5, 1, 2, 8, QStringLiteral("a#-9Z_X"), 0, false, true},
         "09 41 20 2D 39 5A 20 08",
         "00 7B 00 2D 00 01 51 80 00 02"},
    };
    // Frames and dialog calls are cleared per case, so each case checks only its own write.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Det.clearFrames();
        Dialogs.calls.clear();
        Enter(form, c.s);
        form.UserOptWriteDeviceBtn->click();
        // After both blocks are written they are read back, so the list ends with the requests of
        // a read session.
        EXPECT_EQ(Frames(), (std::vector<std::string>{"E2 95", "A0 00 62", "5F 00 2D", "90 08 6A",
                                                      Checked("91 00 " + c.unit8), Checked("50 00"),
                                                      Checked("90 0A"), Checked("91 00 " + c.gas10),
                                                      // both blocks read back
                                                      "5F 00 2D", "80 00 82", "50 00 32",
                                                      "80 00 82", "E3 00 A1"}));
        EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T406... T35"));
        EXPECT_EQ(Background(form.StatusLabel), kStatusGreen);
        EXPECT_TRUE(Dialogs.calls.empty());
    }
}

// Only the spin's line edit gets the new text, not committed yet; Write must still take it, so
// 25.0 ends up as mAlarmHigh 250.
TEST_F(MainDevice, WriteDeviceTakesANumberStillBeingTyped) {
    TMainForm& form = Shown();
    Enter(form, {15.0, 10.0, 0, 0, 20, QString(), 0, false, false});
    form.UserOptHighAlarmSpin->findChild<QLineEdit*>()->setText(
        UserLocale().toString(25.0, 'f', 1));
    form.UserOptWriteDeviceBtn->click();
    EXPECT_EQ(form.FSGDCFG.mGas.mAlarmHigh, 250);
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T406... T35"));
}

TEST_F(MainDevice, HighAlarmBelowLowIsRefusedWithoutOpeningThePort) {
    TMainForm& form = Shown();
    form.SetStatusLine(kStatusGreen, kStatusBlack, QStringLiteral("before"));
    QStringList linkLines;
    form.Link().OnRead = [&](const QDateTime&, const QString& line) { linkLines << line; };
    // A high alarm of 9.9 lies below the low alarm of 10.0.
    Enter(form, {9.9, 10.0, 0, 0, 20, QStringLiteral("AB"), 0, false, false});

    form.UserOptWriteDeviceBtn->click();

    ASSERT_EQ(Dialogs.calls.size(), 1u);
    EXPECT_EQ(Dialogs.calls[0].kind, QStringLiteral("message"));
    EXPECT_EQ(Dialogs.calls[0].caption, T(502));
    // The two message texts are joined with a carriage return.
    EXPECT_EQ(Dialogs.calls[0].text, T(503) + QLatin1Char('\r') + T(504));
    EXPECT_EQ(Dialogs.calls[0].icon, IDialogs::Icon::Error);
    EXPECT_TRUE(Det.frames().empty());
    EXPECT_TRUE(linkLines.isEmpty()); // not even a handshake was tried
    EXPECT_EQ(LastComPort, 0);
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("before"));
    // The built configuration is kept all the same.
    EXPECT_EQ(form.FSGDCFG.mGas.mAlarmHigh, 99);
    EXPECT_EQ(form.FSGDCFG.mGas.mAlarmLow, 100);
    EXPECT_FALSE(form.ActionRunning());
    EXPECT_TRUE(form.UserOptWriteDeviceBtn->isEnabled());
}

// The configuration read is painted in the pause the link keeps after the session end's
// reply, not only after the port is closed: by the time the link reports the session end
// frame, the serial label has painted the detector's serial number, with a real click.
TEST_F(MainDevice, ReadDevicePaintsTheConfigurationInsideTheLinksPauses) {
    TMainForm& form = Shown();
    form.UserOptSerialLabel->setText(QString());
    QApplication::processEvents();
    // Records the label's text at each of its paints; returning false lets the paint go on.
    struct SerialPaints : QObject {
        QWidget* label = nullptr;
        QString textAtPaint;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (o == label && e->type() == QEvent::Paint)
                textAtPaint = static_cast<QLabel*>(label)->text();
            return false;
        }
    } paints;
    paints.label = form.UserOptSerialLabel;
    form.UserOptSerialLabel->installEventFilter(&paints);
    QString paintedAtSessionEnd = QStringLiteral("(never asked)");
    form.Link().OnRead = [&](const QDateTime&, const QString& line) {
        // When the link reports sending the session end, the text last painted must already be the
        // detector's serial.
        if (line.startsWith(QStringLiteral("[SEND] E3"))) paintedAtSessionEnd = paints.textAtPaint;
    };
    // A real mouse click, not click(), as the comment above requires.
    QTest::mouseClick(form.UserOptReadDeviceBtn, Qt::LeftButton);
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T403... T35"));
    EXPECT_EQ(paintedAtSessionEnd, QString::fromStdString(Det.identity().serial));
    form.UserOptSerialLabel->removeEventFilter(&paints);
}

// ------------------------------------------------------------------ one action at a time

TEST_F(MainDevice, ControlsAreOffAndTheWindowPaintedWhileAnActionRuns) {
    TMainForm& form = Shown();
    // The detector answers the handshake only after 600 ms: the window must keep working
    // (timers, paints) meanwhile, with every action control off.
    Det.setFault(0xE2, {sim::FaultKind::Delay, 1, 600, {}});
    struct Sample {
        bool running;
        std::vector<bool> buttons, menus;
        QString status;
        QColor background;
    };
    std::vector<Sample> samples;
    QTimer probe;
    // At 20 ms, the 600 ms delay leaves room for many samples; fewer than three busy ones means
    // the event loop stood still.
    probe.setInterval(20);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        Sample s{
            form.ActionRunning(), {}, {}, form.StatusLabel->text(), Background(form.StatusLabel)};
        for (QWidget* w : ActionButtons(form))
            s.buttons.push_back(w->isEnabled());
        for (QAction* a : ActionMenus(form))
            s.menus.push_back(a->isEnabled());
        samples.push_back(s);
    });
    probe.start();
    // click() returns only when the action ends, and the probe's timeouts run inside it, so every
    // sample is taken during the action.
    form.UserOptReadDeviceBtn->click();
    probe.stop();

    int busy = 0;
    for (const Sample& s : samples) {
        EXPECT_TRUE(s.running);
        EXPECT_EQ(s.buttons, std::vector<bool>(s.buttons.size(), false));
        EXPECT_EQ(s.menus, std::vector<bool>(s.menus.size(), false));
        // Busy until the result is painted, which happens before the action ends.
        if (s.status == QStringLiteral("T403...")) {
            ++busy;
            EXPECT_EQ(s.background, kStatusWhite);
        } else {
            EXPECT_EQ(s.status, QStringLiteral("T403... T35"));
            EXPECT_EQ(s.background, kStatusGreen);
        }
    }
    EXPECT_GE(busy, 3) << "the window did not work during the handshake";
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T403... T35"));
    EXPECT_FALSE(form.ActionRunning());
    for (QWidget* w : ActionButtons(form))
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    for (QAction* a : ActionMenus(form))
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
    // A control that was off before the action stays off.
    EXPECT_FALSE(form.UserOptFMUpgradeBtn->isEnabled());
}

TEST_F(MainDevice, PortThatCannotBeOpenedIsShownAndEverythingComesBack) {
    TMainForm& form = Shown();
    // The only port is a device that does not exist: opening it raises.
    ResetUSBPorts();
    // The path lies under the fixture's FRoot but names no existing device.
    AddExtraPort(FRoot + QStringLiteral("/no-such-tty"));
    struct Case {
        QPushButton* button;
        int title;
    };
    // Read, Write and Log Save each fail on that port in the same way; their title numbers build
    // the expected status line.
    for (const Case& c :
         {Case{form.UserOptReadDeviceBtn, 403}, Case{form.UserOptWriteDeviceBtn, 406},
          Case{form.UserOptLogSaveBtn, 410}}) {
        SCOPED_TRACE(c.title);
        Dialogs.calls.clear();
        c.button->click();
        // The general error display shows the port's own text.
        ASSERT_EQ(Dialogs.calls.size(), 1u);
        EXPECT_EQ(Dialogs.calls[0].kind, QStringLiteral("message"));
        EXPECT_EQ(Dialogs.calls[0].caption, QString::fromLatin1(kAppTitle));
        EXPECT_TRUE(Dialogs.calls[0].text.contains(QStringLiteral("(Error: ")))
            << Dialogs.calls[0].text.toStdString();
        EXPECT_EQ(Dialogs.calls[0].icon, IDialogs::Icon::Error);
        // The line is not left busy: the serial port failure's look.
        EXPECT_EQ(form.StatusLabel->text(), T(c.title) + QStringLiteral("... ") + T(460));
        EXPECT_EQ(Background(form.StatusLabel), kStatusRed);
        EXPECT_FALSE(form.Link().RSCom.Enabled());
        EXPECT_FALSE(form.ActionRunning());
        for (QWidget* w : ActionButtons(form))
            EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
        for (QAction* a : ActionMenus(form))
            EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
    }
}

// ------------------------------------------------------------------ editing aids

TEST_F(MainDevice, FocusedSpinEditIsGreenUnlessReadOnly) {
    TMainForm& form = Shown();
    // The color the spins must return to after losing focus.
    const QColor window = QApplication::palette(form.UserOptCalIntervalSpin).color(QPalette::Base);
    for (TRxSpinEdit* spin :
         {form.UserOptHighAlarmSpin, form.UserOptLowAlarmSpin, form.UserOptCalIntervalSpin,
          form.UserOptBumpIntervalSpin, form.UserOptTestIntervalSpin}) {
        SCOPED_TRACE(spin->objectName().toStdString());
        QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
        // sendEvent delivers the focus events directly, without the widget actually taking focus.
        QApplication::sendEvent(spin, &in);
        EXPECT_EQ(spin->palette().color(QPalette::Base), kSpinFocusColor);
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(spin, &out);
        EXPECT_EQ(spin->palette().color(QPalette::Base), window);
    }
    TRxSpinEdit* spin = form.UserOptBumpIntervalSpin;
    // A read-only spin keeps its normal color when it gets focus.
    spin->setReadOnly(true);
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(spin, &in);
    EXPECT_EQ(spin->palette().color(QPalette::Base), window);
}

TEST_F(MainDevice, UserIdTakesOnlyItsCharacters) {
    TMainForm& form = Shown();
    form.UserOptIDEdit->clear();
    form.UserOptIDEdit->setFocus();
    QTest::keyClicks(form.UserOptIDEdit, QStringLiteral("a#b_c d.-9"));
    // Letters come out in upper case, '#', '_' and '.' are dropped, and the edit stops at six, so
    // "a#b_c d.-9" ends as "ABC D-" without the 9.
    EXPECT_EQ(form.UserOptIDEdit->text(), QStringLiteral("ABC D-"));
    QTest::keyClick(form.UserOptIDEdit, Qt::Key_Backspace);
    // Backspace removes the '-', then Home and Delete remove the leading 'A', leaving "BC D".
    QTest::keyClick(form.UserOptIDEdit, Qt::Key_Home);
    QTest::keyClick(form.UserOptIDEdit, Qt::Key_Delete);
    EXPECT_EQ(form.UserOptIDEdit->text(), QStringLiteral("BC D"));
    // UserIDEditKeyPress accepts backspace, return, blank, '-', digits and letters of either case,
    // and refuses other punctuation, tab, escape and a non-ASCII letter.
    for (char16_t c : {u'\b', u'\r', u' ', u'-', u'0', u'9', u'A', u'Z', u'a', u'z'})
        EXPECT_TRUE(TMainForm::UserIDEditKeyPress(QChar(c))) << int(c);
    for (char16_t c :
         {u'#', u'_', u'.', u'/', u':', u'@', u'[', u'`', u'{', u'\t', u'\x1b', u'\u00e9'})
        EXPECT_FALSE(TMainForm::UserIDEditKeyPress(QChar(c))) << int(c);
}

} // namespace

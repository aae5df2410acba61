// Write Device with its read-back, the change marks of the settings edits, and the
// configuration profiles of the Etc menu, against the virtual detector.

#include "ChangeMarks.h"
#include "DeviceWindowFixture.h"
#include "ProfileEntry.h"
#include "RxSpinEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTest>

namespace {

// Screenshots for a person to look at; not compared.
void Shoot(QWidget& w, const QString& name) {
    const QString dir = QStringLiteral("/work/wt/shots/i13verify");
    if (!QDir().mkpath(dir)) return;
    w.grab().save(dir + QLatin1Char('/') + name);
}

class MainVerify : public DeviceWindowFixture {
  protected:
    TMainForm& ReadFirst() {
        TMainForm& form = Shown();
        form.UserOptReadDeviceBtn->click();
        EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T403... T35"));
        return form;
    }

    static std::vector<QString> Marked(const TMainForm& f) { return f.Marks().MarkedFields(); }

    // Which captions show the mark (bold and the marker), by field name.
    static std::vector<QString> MarksShown(const TMainForm& f) {
        const std::pair<const char*, QWidget*> captions[] = {
            {"highAlarm", f.UserOptLabel6},
            {"lowAlarm", f.UserOptLabel7},
            {"calDays", f.UserOptLabel8},
            {"bumpDays", f.UserOptLabel9},
            {"testHours", f.UserOptLabel10},
            {"userId", f.UserOptLabel11},
            {"display", f.UserOptLabel12},
            {"hideBumpLed", f.UserOptHideBumpLEDCheck},
            {"manualSelfTest", f.UserOptManulSelfTestCheck}};
        std::vector<QString> out;
        for (const auto& [name, w] : captions)
            if (f.Marks().ChangeMarkShown(w)) out.push_back(QLatin1String(name));
        return out;
    }
    // Values unlike the profile's and the detector's.
    static void Enter(TMainForm& f) {
        f.UserOptHighAlarmSpin->SetValue(50.0);
        f.UserOptLowAlarmSpin->SetValue(5.0);
        f.UserOptCalIntervalSpin->SetValue(7);
        f.UserOptBumpIntervalSpin->SetValue(1);
        f.UserOptTestIntervalSpin->SetValue(12);
        f.UserOptIDEdit->setText(QStringLiteral("ZZ"));
        f.UserOptDispCombo->setCurrentIndex(0);
        f.UserOptHideBumpLEDCheck->setChecked(false);
        f.UserOptManulSelfTestCheck->setChecked(true);
    }

    static std::vector<QString> L(std::initializer_list<const char*> names) {
        std::vector<QString> out;
        for (const char* n : names)
            out.push_back(QLatin1String(n));
        return out;
    }

    QString ProfilePath(const char* name) const {
        return FRoot + QLatin1Char('/') + QLatin1String(name);
    }
    static void WriteText(const QString& path, const QByteArray& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
};

} // namespace

TEST_F(MainVerify, MarksFollowTheEditsAndClearAfterAGoodWrite) {
    TMainForm& form = Shown();
    // Nothing read yet: there is nothing to differ from.
    form.UserOptHighAlarmSpin->SetValue(33.0);
    EXPECT_TRUE(Marked(form).empty());
    EXPECT_TRUE(MarksShown(form).empty());

    form.UserOptReadDeviceBtn->click();
    // The virtual detector's defaults: high 15.0, low 10.0, display entry 0, ID blank.
    EXPECT_EQ(form.UserOptHighAlarmSpin->Value(), 15.0);
    EXPECT_TRUE(MarksShown(form).empty());

    // Typed, as a user edits: the mark comes with the keys and goes with them.
    form.UserOptBumpIntervalSpin->setFocus();
    form.UserOptBumpIntervalSpin->selectAll();
    QTest::keyClicks(form.UserOptBumpIntervalSpin, QStringLiteral("45"));
    EXPECT_EQ(MarksShown(form), L({"bumpDays"}));
    form.UserOptBumpIntervalSpin->selectAll();
    QTest::keyClicks(form.UserOptBumpIntervalSpin, QStringLiteral("30"));
    EXPECT_TRUE(MarksShown(form).empty());

    form.UserOptHighAlarmSpin->SetValue(20.0);
    EXPECT_EQ(MarksShown(form), L({"highAlarm"}));
    form.UserOptIDEdit->setText(QStringLiteral("AB"));
    form.UserOptManulSelfTestCheck->setChecked(true);
    form.UserOptDispCombo->setCurrentIndex(1);
    EXPECT_EQ(MarksShown(form), L({"highAlarm", "userId", "display", "manualSelfTest"}));
    EXPECT_EQ(Marked(form), MarksShown(form));
    Shoot(form, QStringLiteral("marked-edits.png"));

    // Back to the detector's value: the mark goes.
    form.UserOptHighAlarmSpin->SetValue(15.0);
    form.UserOptDispCombo->setCurrentIndex(0);
    EXPECT_EQ(MarksShown(form), L({"userId", "manualSelfTest"}));
    // A caption's mark is its font and a marker, not a colour.
    EXPECT_TRUE(form.UserOptLabel11->font().bold());
    EXPECT_FALSE(form.UserOptLabel6->font().bold());

    Det.clearFrames();
    form.UserOptWriteDeviceBtn->click();
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T406... T35"));
    EXPECT_EQ(Background(form.StatusLabel), kStatusGreen);
    EXPECT_TRUE(Dialogs.calls.empty());
    EXPECT_TRUE(form.FWriteMismatches.empty());
    // What was written is what the detector holds now: no marks.
    EXPECT_TRUE(MarksShown(form).empty());
    const auto unit = Det.unitBlock();
    EXPECT_EQ(unit[0], 0x09); // entry 0 (bit 0) and manual self-test (bit 3)
    EXPECT_EQ(std::string(unit.begin() + 1, unit.begin() + 7), "AB    ");
    Shoot(form, QStringLiteral("after-good-write.png"));
}

TEST_F(MainVerify, AValueStoredOtherwiseIsAFailureWithTheField) {
    struct Case {
        const char* name;
        sim::WrongStoreFault fault;
        QString box; // the lines after LangText 555
        std::vector<QString> marked;
    };
    // The window writes high 25.0 (00 FA) and the user ID "AB".
    const Case cases[] = {
        {"gas byte 1: the high alarm's low byte 0xFA kept as 0xFB",
         {true, 1, 0x01, -1},
         QStringLiteral("T207: T556 25.0, T557 25.1"),
         L({"highAlarm"})},
        {"unit byte 2: the ID's second letter B (0x42) kept as C (0x43)",
         {false, 2, 0x01, -1},
         QStringLiteral("T211: T556 \"AB    \", T557 \"AC    \""),
         L({"userId"})},
        {"unit byte 0: a flag bit no edit sets (0x10) kept set",
         {false, 0, 0x10, -1},
         QStringLiteral("T566: T556 0x01, T557 0x11"),
         {}},
    };
    TMainForm& form = ReadFirst();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Det.setWrongStoreFault(c.fault);
        form.UserOptHighAlarmSpin->SetValue(25.0);
        form.UserOptIDEdit->setText(QStringLiteral("AB"));
        Dialogs.calls.clear();
        form.UserOptWriteDeviceBtn->click();
        // Never the success look: red, its own status text, and a box with the field.
        EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T406... T554"));
        EXPECT_EQ(Background(form.StatusLabel), kStatusRed);
        ASSERT_EQ(Dialogs.calls.size(), 1u);
        EXPECT_EQ(Dialogs.calls[0].caption, QStringLiteral("T406"));
        EXPECT_EQ(Dialogs.calls[0].text, QStringLiteral("T555\r") + c.box);
        EXPECT_EQ(Dialogs.calls[0].icon, IDialogs::Icon::Error);
        // The field the detector holds otherwise stays marked.
        EXPECT_EQ(MarksShown(form), c.marked);
        if (c.fault.offset == 1) Shoot(form, QStringLiteral("write-mismatch.png"));
        Det.setWrongStoreFault(std::nullopt);
    }

    // Without the fault the same write is good again.
    Dialogs.calls.clear();
    form.UserOptWriteDeviceBtn->click();
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T406... T35"));
    EXPECT_TRUE(Dialogs.calls.empty());
    EXPECT_TRUE(MarksShown(form).empty());
}

TEST_F(MainVerify, AFailedReadBackIsReportedAsItsOwnFailure) {
    TMainForm& form = ReadFirst();
    form.UserOptHighAlarmSpin->SetValue(30.0);
    // The writes are answered, the page reads of the read-back are not.
    Det.setFault(0x80, {sim::FaultKind::Silence, -1, 0, {}});
    Dialogs.calls.clear();
    form.UserOptWriteDeviceBtn->click();
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T406... T36"));
    EXPECT_EQ(Background(form.StatusLabel), kStatusRed);
    // The last box says that the write itself was acknowledged.
    const auto boxes = Dialogs.Of(QStringLiteral("message"));
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().caption, QStringLiteral("T406"));
    EXPECT_EQ(boxes.back().text, QStringLiteral("T580"));
    EXPECT_EQ(boxes.back().icon, IDialogs::Icon::Warning);
    // Nothing known of what the detector holds now: the mark stays.
    EXPECT_EQ(MarksShown(form), L({"highAlarm"}));
}

// ------------------------------------------------------------------ profiles

TEST_F(MainVerify, ProfileSavedAndLoadedBackGivesTheSameEdits) {
    TMainForm& form = ReadFirst();
    form.UserOptHighAlarmSpin->SetValue(42.5);
    form.UserOptLowAlarmSpin->SetValue(12.0);
    form.UserOptCalIntervalSpin->SetValue(90);
    form.UserOptBumpIntervalSpin->SetValue(14);
    form.UserOptTestIntervalSpin->SetValue(24);
    form.UserOptIDEdit->setText(QStringLiteral("T-7"));
    form.UserOptDispCombo->setCurrentIndex(2);
    form.UserOptHideBumpLEDCheck->setChecked(true);
    form.UserOptManulSelfTestCheck->setChecked(false);
    const QString path = ProfilePath("bench.ini");
    Dialogs.files.push_back(path);
    form.Profiles().SaveMenuItem()->trigger();
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_TRUE(Dialogs.Of(QStringLiteral("message")).empty());

    // The file as a technician reads it: one section, one key per value.
    const QString text = QString::fromUtf8(testsupport::readFile(path));
    for (const char* line :
         {"[PROFILE]", "highAlarm", "42.5", "lowAlarm", "12.0", "calDays", "90", "bumpDays",
          "testHours", "userId", "T-7", "display", "hideBumpLed", "manualSelfTest"})
        EXPECT_TRUE(text.contains(QLatin1String(line))) << line;
    EXPECT_FALSE(text.contains(QLatin1String("spanGas")));

    // Other values, then the profile again.
    Enter(form);
    Det.clearFrames();
    Dialogs.files.push_back(path);
    form.Profiles().LoadMenuItem()->trigger();
    EXPECT_TRUE(Dialogs.Of(QStringLiteral("message")).empty());
    EXPECT_EQ(form.UserOptHighAlarmSpin->Value(), 42.5);
    EXPECT_EQ(form.UserOptLowAlarmSpin->Value(), 12.0);
    EXPECT_EQ(form.UserOptCalIntervalSpin->Value(), 90);
    EXPECT_EQ(form.UserOptBumpIntervalSpin->Value(), 14);
    EXPECT_EQ(form.UserOptTestIntervalSpin->Value(), 24);
    EXPECT_EQ(form.UserOptIDEdit->text(), QStringLiteral("T-7"));
    EXPECT_EQ(form.UserOptDispCombo->currentIndex(), 2);
    EXPECT_TRUE(form.UserOptHideBumpLEDCheck->isChecked());
    EXPECT_FALSE(form.UserOptManulSelfTestCheck->isChecked());
    // Loading sends nothing; the marks show what Write Device would change.
    EXPECT_TRUE(Det.frames().empty());
    EXPECT_EQ(MarksShown(form), L({"highAlarm", "lowAlarm", "calDays", "bumpDays", "testHours",
                                   "userId", "display", "hideBumpLed"}));
}

TEST_F(MainVerify, APartialProfileLeavesTheOtherEdits) {
    TMainForm& form = ReadFirst();
    form.UserOptTestIntervalSpin->SetValue(48);
    const QString path = ProfilePath("partial.ini");
    WriteText(path, "; alarms only\r\n[profile]\r\nHIGHALARM = 60\r\nlowAlarm=20.5\r\n");
    Dialogs.files.push_back(path);
    form.Profiles().LoadMenuItem()->trigger();
    EXPECT_TRUE(Dialogs.Of(QStringLiteral("message")).empty());
    EXPECT_EQ(form.UserOptHighAlarmSpin->Value(), 60.0);
    EXPECT_EQ(form.UserOptLowAlarmSpin->Value(), 20.5);
    EXPECT_EQ(form.UserOptTestIntervalSpin->Value(), 48); // not in the profile
}

TEST_F(MainVerify, ABadProfileIsRefusedAndTheEditsStay) {
    struct Case {
        const char* name;
        QByteArray text;
        QString message; // after "T563\r"; a path prefix is cut off before comparing
    };
    // Why a file or value is refused: the text's number where the English words stand, with
    // its values in their places.
    const std::pair<int, const char*> reasons[] = {{381, "{1} T381 {2} {3}: {4}"},
                                                   {382, "{1} T382 {2} {3}: {4}"},
                                                   {383, "{1} T383: {2}"},
                                                   {384, "T384: {1}"},
                                                   {385, "{1}: T385"},
                                                   {386, "{1}: T386"},
                                                   {387, "{1}: T387"},
                                                   {388, "{1}: T388: {2}"}};
    // The virtual detector's sensor row is the built-in H2S: 0 to 100.
    const Case cases[] = {
        {"high alarm above the sensor row", "[PROFILE]\nhighAlarm=150\n",
         QStringLiteral("T207 150.0: T564 0 - 100 (H2S)")},
        {"span gas above the row", "[PROFILE]\nspanGas=100.5\n",
         QStringLiteral(": spanGas T381 0 100: 100.5")},
        {"a value that is not a number", "[PROFILE]\nlowAlarm=ten\n",
         QStringLiteral(": lowAlarm T381 0 6553.5: ten")},
        {"an unknown key", "[PROFILE]\ncolour=red\n", QStringLiteral(": T388: colour")},
        {"no profile section", "[SET]\nhighAlarm=10\n", QStringLiteral(": T387")},
        {"binary garbage",
         QByteArray("\x7f"
                    "ELF\0\0\x01\x02",
                    8),
         QStringLiteral(": T386")},
    };
    TMainForm& form = ReadFirst();
    for (const auto& [n, text] : reasons)
        SetLangText(n, QString::fromLatin1(text));
    const QString path = ProfilePath("bad.ini");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(path, c.text);
        Dialogs.calls.clear();
        Dialogs.files.push_back(path);
        form.Profiles().LoadMenuItem()->trigger();
        const auto boxes = Dialogs.Of(QStringLiteral("message"));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].icon, IDialogs::Icon::Error);
        QString text = boxes[0].text;
        ASSERT_TRUE(text.startsWith(QStringLiteral("T563\r")));
        text = text.mid(5);
        if (text.startsWith(path)) text = text.mid(path.size());
        EXPECT_EQ(text, c.message);
        EXPECT_EQ(form.UserOptHighAlarmSpin->Value(), 15.0);
        EXPECT_EQ(form.UserOptLowAlarmSpin->Value(), 10.0);
        EXPECT_TRUE(MarksShown(form).empty());
    }
}

// sgdtool write-config --profile sends the bytes the window's Write Device sends for the
// same profile: both runs against the same detector, starting from the same memory.
TEST_F(MainVerify, SgdtoolWithAProfileWritesTheWindowsBytes) {
    const QString path = ProfilePath("same.ini");
    WriteText(path, "[PROFILE]\nhighAlarm=42.5\nlowAlarm=12\ncalDays=90\nbumpDays=14\n"
                    "testHours=24\nuserId=t-7\ndisplay=2\nhideBumpLed=1\nmanualSelfTest=0\n");
    const auto unit0 = Det.unitBlock();
    const auto gas0 = Det.gasBlock();
    // The data frames (91) of a write, in order.
    auto written = [this] {
        std::vector<std::string> out;
        for (const std::string& f : Frames())
            if (f.rfind("91 ", 0) == 0) out.push_back(f);
        return out;
    };
    // Independently built: the flags 0x02 (entry 2, hidden bump LED), "T-7" and three
    // blanks, 24 hours; 425 and 120 tenths, 90 days = 7,776,000 s, 14 days.
    const std::vector<std::string> expected = {Checked("91 00 02 54 2D 37 20 20 20 18"),
                                               Checked("91 00 01 A9 00 78 00 76 A7 00 00 0E")};

    TMainForm& form = ReadFirst();
    Dialogs.files.push_back(path);
    form.Profiles().LoadMenuItem()->trigger();
    Det.clearFrames();
    form.UserOptWriteDeviceBtn->click();
    ASSERT_EQ(form.StatusLabel->text(), QStringLiteral("T406... T35"));
    const std::vector<std::string> fromWindow = written();
    EXPECT_EQ(fromWindow, expected);

    Det.setUnitBlock(unit0);
    Det.setGasBlock(gas0);
    Det.clearFrames();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), FConfig);
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QStringLiteral(SGD_SOURCE_DIR));
    p.start(QStringLiteral(SGDTOOL_PATH),
            {QStringLiteral("--port"), QString::fromStdString(Det.slavePath()),
             QStringLiteral("write-config"), QStringLiteral("--profile"), path});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(written(), fromWindow);
}

// The window in its own texts, for a person to look at: marked edits, then a write the
// detector kept otherwise (the red line, and the box as the toolkit would show it).
TEST_F(MainVerify, ScreenshotsInTheWindowsOwnTexts) {
    TMainForm& form = Create();
    form.show();
    form.UserOptReadDeviceBtn->click();
    form.UserOptHighAlarmSpin->SetValue(25.0);
    form.UserOptIDEdit->setText(QStringLiteral("PLANT1"));
    form.UserOptHideBumpLEDCheck->setChecked(true);
    EXPECT_EQ(MarksShown(form), L({"highAlarm", "userId", "hideBumpLed"}));
    Shoot(form, QStringLiteral("en-marked-edits.png"));

    Det.setWrongStoreFault(sim::WrongStoreFault{true, 1, 0x01, -1});
    form.UserOptWriteDeviceBtn->click();
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("Write Device... Not stored as written"));
    Shoot(form, QStringLiteral("en-write-mismatch.png"));
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    EXPECT_EQ(Dialogs.calls[0].text,
              QStringLiteral("The detector acknowledged the write but holds other values:\r"
                             "High Alarm: written 25.0, read 25.1"));
    QMessageBox box(QMessageBox::Critical, Dialogs.calls[0].caption,
                    Dialogs.calls[0].text.replace(QLatin1Char('\r'), QLatin1Char('\n')),
                    QMessageBox::Ok);
    box.show();
    Shoot(box, QStringLiteral("en-mismatch-box.png"));
    box.hide();

    form.MainMenuEtcMenu->popup(form.mapToGlobal(QPoint(80, 20)));
    Shoot(*form.MainMenuEtcMenu, QStringLiteral("en-etc-menu.png"));
    form.MainMenuEtcMenu->hide();
}

// A profile's span gas goes with the next Write Device, after its verified write, through
// the span gas change; a detector that keeps another span gas fails with that field.
TEST_F(MainVerify, AProfilesSpanGasIsWrittenAfterTheSettingsAndVerified) {
    TMainForm& form = ReadFirst();
    const QString path = ProfilePath("span.ini");
    WriteText(path, "[PROFILE]\nspanGas=30\n");
    Dialogs.files.push_back(path);
    form.Profiles().LoadMenuItem()->trigger();
    ASSERT_TRUE(form.Profiles().PendingSpanGas().has_value());

    // Span gas 300 tenths = 01 2C at gas bytes 20 and 21; byte 21 kept as 0x2D.
    Det.setWrongStoreFault(sim::WrongStoreFault{true, 21, 0x01, -1});
    Dialogs.calls.clear();
    form.UserOptWriteDeviceBtn->click();
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T289... T554"));
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    EXPECT_EQ(Dialogs.calls[0].caption, QStringLiteral("T289"));
    EXPECT_EQ(Dialogs.calls[0].text, QStringLiteral("T555\rT525: T556 30.0, T557 30.1"));
    EXPECT_TRUE(
        form.Profiles().PendingSpanGas().has_value()); // not applied: the next write tries again

    Det.setWrongStoreFault(std::nullopt);
    Dialogs.calls.clear();
    Det.clearFrames();
    form.UserOptWriteDeviceBtn->click();
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T289... T35"));
    EXPECT_TRUE(Dialogs.calls.empty());
    const auto gas = Det.gasBlock();
    EXPECT_EQ(gas[20], 0x01);
    EXPECT_EQ(gas[21], 0x2C);
    EXPECT_FALSE(form.Profiles().PendingSpanGas().has_value());
    // The settings write (10 gas bytes) came first, then the span gas change's 22 bytes.
    std::vector<int> gasWrites;
    for (const auto& f : Det.frames())
        if (f[0] == 0x90) gasWrites.push_back(f[1]);
    EXPECT_EQ(gasWrites, (std::vector<int>{8, 10, 22}));

    // A Read Device drops a loaded span gas that was not written yet.
    Dialogs.files.push_back(path);
    form.Profiles().LoadMenuItem()->trigger();
    ASSERT_TRUE(form.Profiles().PendingSpanGas().has_value());
    form.UserOptReadDeviceBtn->click();
    EXPECT_FALSE(form.Profiles().PendingSpanGas().has_value());
}

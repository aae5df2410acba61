// The main window's life: first start, first and later activations, closing, the menu
// items Exit and Port Reset, the mode toggle, the clock and date format, the device action
// brackets and the configuration display.

#include "Gauge.h"
#include "Label3DBorder.h"
#include "MainFixture.h"
#include "RxSpinEdit.h"
#include "UrlLabel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>

namespace {

// Reads one key through TIniFile with "<missing>" as the fallback text, which no expected value in
// these tests equals, so an absent key cannot pass for the empty code stored after a cancel.
QString IniValue(const QString& path, const char* section, const char* key) {
    return TIniFile(path).ReadString(QLatin1String(section), QLatin1String(key),
                                     QStringLiteral("<missing>"));
}

// Splits on runs of CR and LF and keeps only trimmed, non-blank lines, so a file compares the same
// with CRLF or LF endings; "[A]\r\n\r\n1=x \n" gives "[A]" and "1=x".
QStringList Lines(const QByteArray& bytes) {
    QStringList out;
    for (const QString& l :
         QString::fromUtf8(bytes).split(QRegularExpression(QStringLiteral("[\r\n]+"))))
        if (!l.trimmed().isEmpty()) out << l.trimmed();
    return out;
}

using MainWindow = MainFixture;

// Starts with no settings folder at all, so creating the form is what makes it.
TEST_F(MainWindow, FirstStartCreatesTheSettingsFolderAndTheDefaultLanguageList) {
    ASSERT_FALSE(QDir(SettingsFolder()).exists());
    TMainForm& form = Create();
    EXPECT_TRUE(QDir(SettingsFolder()).exists());
    // The data folder is the settings folder, while the start folder keeps a trailing slash.
    EXPECT_EQ(DataFolder, SettingsFolder());
    EXPECT_EQ(StartFolder, FStart + QLatin1Char('/'));
    // The written list has one section and six language entries; the sixth carries its own font
    // name and a different last number.
    EXPECT_EQ(
        Lines(testsupport::readFile(LangListPath())),
        QStringList({QStringLiteral("[LANGUAGE]"), QStringLiteral("1=ENGLISH,Arial,10,1"),
                     QStringLiteral("2=ITALIAN,Arial,10,1"), QStringLiteral("3=FRENCH,Arial,10,1"),
                     QStringLiteral("4=SPANISH,Arial,10,1"), QStringLiteral("5=GERMAN,Arial,10,1"),
                     QString::fromUtf8("6=KOREAN,맑은 고딕,10,82")}));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("nolva KESTRA (nolva SG) [3.0.0.1]"));
    // Nothing but the list file is written before the window closes.
    EXPECT_FALSE(QFile::exists(SettingsPath()));
    // FFirst stays set until the window is first activated.
    EXPECT_TRUE(form.FFirst);
    EXPECT_FALSE(form.FUpgrade);
    EXPECT_TRUE(form.FUpgradeFile.isEmpty());
    EXPECT_EQ(FactoryMode, 0);
    // Six languages offered, the first checked.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(form.MainMenuLangMenuItems[i]->isVisible(), i < 6) << i;
    // Of the ten language items only the first six are visible, and the first is the checked one.
    EXPECT_TRUE(form.MainMenuLangMenuItems[0]->isChecked());
    // The firmware buttons wait for a file.
    EXPECT_FALSE(form.UserOptFMUpgradeBtn->isEnabled());
    EXPECT_FALSE(form.UserOptFMCancelBtn->isEnabled());
    // The window opens at the top-left corner and closing it stores that.
    form.show();
    // With no stored position the first showing puts the window at 0,0, and the close that follows
    // writes exactly those numbers.
    EXPECT_EQ(form.pos(), QPoint(0, 0));
    EXPECT_TRUE(form.close());
    EXPECT_EQ(IniValue(SettingsPath(), "WINDOW", "LEFT"), QStringLiteral("0"));
    EXPECT_EQ(IniValue(SettingsPath(), "WINDOW", "TOP"), QStringLiteral("0"));
}

// The stored section and keys are lower case here, yet the position is restored.
TEST_F(MainWindow, FirstActivationRestoresPositionShowsDefaultsAndStartsTheClock) {
    WriteSettings("[window]\nleft=120\ntop=80\n");
    TMainForm& form = Create();
    // The clock timer does not run on creation; it starts with the first showing.
    EXPECT_FALSE(form.TimeTimer->isActive());
    form.show();
    EXPECT_FALSE(form.FFirst);
    EXPECT_EQ(form.pos(), QPoint(120, 80));
    EXPECT_EQ(form.width(), kMainWidth);
    // Equal minimum and maximum width mean the window cannot be resized sideways.
    EXPECT_EQ(form.minimumWidth(), form.maximumWidth());
    // In user mode the height is the user-mode rows' height.
    EXPECT_EQ(form.height(), RowsHeight(form, false));
    EXPECT_TRUE(form.TimeTimer->isActive());
    EXPECT_EQ(form.TimeTimer->interval(), 1000);
    EXPECT_TRUE(form.StatusLabel->text().isEmpty());

    // The expected texts come from the default configuration passed through the same
    // MakeConfigView, with sensor row 0 and the current time.
    RSGDCFG defaults{};
    DefaultSGDCFG(defaults);
    const ConfigView v = MakeConfigView(defaults, 0, QDateTime::currentDateTime());
    EXPECT_EQ(form.UserOptSerialLabel->text(), v.serial);
    EXPECT_EQ(form.UserOptVersionLabel->text(), v.version);
    EXPECT_EQ(form.UserOptLifeLabel->text(), v.life);
    EXPECT_EQ(form.UserOptGasTypeLabel->text(), v.gasType);
    EXPECT_DOUBLE_EQ(form.UserOptHighAlarmSpin->Value(), v.highAlarm);
    EXPECT_DOUBLE_EQ(form.UserOptLowAlarmSpin->Value(), v.lowAlarm);
    EXPECT_EQ(form.UserOptTestIntervalSpin->Value(), v.testHours);
    EXPECT_EQ(form.UserOptDispCombo->currentIndex(), v.dispEntry);
    EXPECT_EQ(form.FatoryOptGasLastCalLabel->text(), v.lastCal);
}

// A stored position of 30000,-20000 lies off every screen, so the window is moved to the top-left
// of the primary screen's available area.
TEST_F(MainWindow, PositionOffEveryScreenIsBroughtBack) {
    WriteSettings("[WINDOW]\nLEFT=30000\nTOP=-20000\n");
    TMainForm& form = Create();
    form.show();
    EXPECT_EQ(form.pos(), QGuiApplication::primaryScreen()->availableGeometry().topLeft());
}

// Only the first activation restores anything: a move, an edit, new stored numbers, a direct
// FormActivate, an ActivationChange event and a hide and show leave 200,150 and "EDITED" as they
// were.
TEST_F(MainWindow, LaterActivationsChangeNothing) {
    WriteSettings("[WINDOW]\nLEFT=30\nTOP=40\n");
    TMainForm& form = Create();
    form.show();
    ASSERT_EQ(form.pos(), QPoint(30, 40));
    form.move(200, 150);
    form.UserOptIDEdit->setText(QStringLiteral("EDITED"));
    WriteSettings("[WINDOW]\nLEFT=5\nTOP=6\n");
    form.FormActivate();
    QEvent activation(QEvent::ActivationChange);
    QApplication::sendEvent(&form, &activation);
    form.hide();
    form.show();
    EXPECT_EQ(form.pos(), QPoint(200, 150));
    EXPECT_EQ(form.UserOptIDEdit->text(), QStringLiteral("EDITED"));
}

TEST_F(MainWindow, ClosingStoresThePositionOnlyWhenNoTransferOrActionRuns) {
    TMainForm& form = Create();
    form.show();
    form.move(77, 55);

    // A running firmware transfer refuses the close, and no settings file appears.
    form.FUpgrade = true;
    EXPECT_FALSE(form.close());
    EXPECT_FALSE(QFile::exists(SettingsPath()));
    // Each reason is cleared before the next, so exactly one holds at a time.
    form.FUpgrade = false;

    // No action runs yet, so BeginAction must succeed; EndAction closes this bracket before the
    // last close.
    ASSERT_TRUE(form.BeginAction());
    EXPECT_FALSE(form.close());
    EXPECT_FALSE(QFile::exists(SettingsPath()));
    form.EndAction();

    // With nothing running the close goes through and stores the moved position, and no box is
    // shown for it.
    EXPECT_TRUE(form.close());
    EXPECT_EQ(IniValue(SettingsPath(), "WINDOW", "LEFT"), QStringLiteral("77"));
    EXPECT_EQ(IniValue(SettingsPath(), "WINDOW", "TOP"), QStringLiteral("55"));
    EXPECT_TRUE(Dialogs.calls.empty());
}

TEST_F(MainWindow, ExitClosesEvenWhenThePositionCannotBeStored) {
    TMainForm& form = Create();
    form.show();
    // A folder in the place of the settings file makes every write fail.
    ASSERT_TRUE(QDir().mkpath(SettingsPath()));
    // Exit still hides the window and shows exactly one error box about the write.
    form.MainMenuExitMenu->trigger();
    EXPECT_FALSE(form.isVisible());
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    EXPECT_EQ(Dialogs.calls[0].kind, QStringLiteral("message"));
    EXPECT_EQ(Dialogs.calls[0].icon, IDialogs::Icon::Error);
    EXPECT_TRUE(Dialogs.calls[0].text.startsWith(QStringLiteral("Unable to write to ")));
}

TEST_F(MainWindow, UnwritableLanguageListIsReportedOnce) {
    // A file in the place of the settings folder's parent: nothing can be written there.
    QFile blocker(FConfig);
    // An empty file at FConfig stands where the settings folder's parent must be, so the language
    // list cannot be written.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TMainForm& form = Create();
    form.show();
    // Pending events are handled before counting, so exactly one box proves the failure is
    // reported once, with the full list path in its text.
    QApplication::processEvents();
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    EXPECT_EQ(Dialogs.calls[0].kind, QStringLiteral("message"));
    EXPECT_EQ(Dialogs.calls[0].caption, QStringLiteral("nolva KESTRA"));
    EXPECT_EQ(Dialogs.calls[0].icon, IDialogs::Icon::Error);
    EXPECT_EQ(Dialogs.calls[0].text, QStringLiteral("Unable to write to ") + FConfig +
                                         QStringLiteral("/TARVISK/TKLANG.INI"));
    // The window still offers the default languages.
    EXPECT_TRUE(form.MainMenuLangMenuItems[5]->isVisible());
}

// Port Reset sets LastComPort from 7 to 0 without writing the settings file or showing a box.
TEST_F(MainWindow, PortResetForgetsTheLastPort) {
    TMainForm& form = Create();
    LastComPort = 7;
    form.MainMenuEtcPortResetMenu->trigger();
    EXPECT_EQ(LastComPort, 0);
    EXPECT_FALSE(QFile::exists(SettingsPath()));
    EXPECT_TRUE(Dialogs.calls.empty());
}

TEST_F(MainWindow, LinksOpenTheMakersAddresses) {
    // Static so the capture-less lambda can append to it.
    static std::vector<QUrl> opened;
    opened.clear();
    TUrlLabel::SetOpener([](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    TMainForm& form = Create();
    form.show();
    QTest::mouseClick(form.CustomerImage, Qt::LeftButton);
    QTest::mouseClick(form.CustomerUrlLabel, Qt::LeftButton);
    // The fake opener is removed before the assertions, since a failing ASSERT returns early and
    // would otherwise leave it installed.
    TUrlLabel::SetOpener(nullptr);
    ASSERT_EQ(opened.size(), 2u);
    // The image opens the web address; the address label opens a mailto link and shows the mail
    // address in bold underlined type.
    EXPECT_EQ(opened[0], QUrl(QString::fromLatin1(kMakerWebAddress)));
    EXPECT_EQ(opened[1].scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(form.CustomerUrlLabel->text(), QString::fromLatin1(kMakerMailAddress));
    EXPECT_TRUE(form.CustomerUrlLabel->font().bold());
    EXPECT_TRUE(form.CustomerUrlLabel->font().underline());
}

// ------------------------------------------------------------------ mode

TEST_F(MainWindow, StoredRightCodeStartsInFactoryMode) {
    // The stored code is the lower-case form of the factory code, and the window still starts in
    // factory mode 2 with the taller layout and the function menu.
    WriteSettings(QByteArray("[SET]\nCODE_VELMORA=") + QByteArray(kFactoryAccessCode).toLower() +
                  "\n");
    TMainForm& form = Create();
    form.show();
    EXPECT_EQ(FactoryMode, 2);
    EXPECT_EQ(form.height(), RowsHeight(form, true));
    EXPECT_EQ(form.UserOptPanel->height(), kUserPanelFactory);
    EXPECT_TRUE(form.FactoryOptUnitPanel->isVisible());
    EXPECT_TRUE(form.MainMenuFuncMenu->menuAction()->isVisible());

    // Back to user mode and again to factory mode without a question.
    const Qt::KeyboardModifiers both = Qt::ControlModifier | Qt::ShiftModifier;
    // Ctrl and Shift double-clicked on the customer caption return to user mode with no question
    // asked.
    QTest::mouseDClick(form.CustomerLabel, Qt::LeftButton, both);
    EXPECT_EQ(FactoryMode, 0);
    EXPECT_EQ(form.height(), RowsHeight(form, false));
    EXPECT_EQ(form.UserOptPanel->height(), kUserPanelUser);
    EXPECT_FALSE(form.FactoryOptUnitPanel->isVisible());
    EXPECT_FALSE(form.MainMenuFuncMenu->menuAction()->isVisible());
    // The same gesture on the firmware description label goes back to factory mode, again without
    // an input box while the right code is stored.
    QTest::mouseDClick(form.UserOptFMDescLabel, Qt::LeftButton, both);
    EXPECT_EQ(FactoryMode, 2);
    EXPECT_TRUE(Dialogs.calls.empty());
}

TEST_F(MainWindow, ModeToggleAsksForTheCodeAndStoresWhatWasTyped) {
    TMainForm& form = Create();
    form.show();
    ASSERT_EQ(form.height(), RowsHeight(form, false));
    // Texts 401 and 108 are set to their own numbers, so the input box's caption and prompt can be
    // checked.
    SetLangText(401, QStringLiteral("T401"));
    SetLangText(108, QStringLiteral("T108"));

    // Without both keys nothing happens.
    QTest::mouseDClick(form.CustomerLabel, Qt::LeftButton, Qt::ControlModifier);
    QTest::mouseDClick(form.CustomerLabel, Qt::LeftButton, Qt::ShiftModifier);
    // A plain double click, like one with a single modifier, opens nothing and writes nothing.
    QTest::mouseDClick(form.CustomerLabel, Qt::LeftButton);
    EXPECT_TRUE(Dialogs.calls.empty());
    EXPECT_FALSE(QFile::exists(SettingsPath()));

    struct Step {
        std::optional<QString> typed;
        const char* stored;
        int mode;
    };
    // What is stored is the typed text in upper case: "wrong" becomes "WRONG" with mode 0, a
    // cancel stores "", and the lower-case factory code is stored upper case and gives mode 2.
    const Step steps[] = {
        {QStringLiteral("wrong"), "WRONG", 0},
        {std::nullopt, "", 0}, // cancelled: an empty code is stored
        {QString::fromLatin1(kFactoryAccessCode).toLower(), kFactoryAccessCode, 2},
    };
    for (const Step& s : steps) {
        Dialogs.calls.clear();
        Dialogs.inputs.push_back(s.typed);
        // Called directly with both modifiers, each step opens exactly one input box.
        form.CustomerLabelDblClick(Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_EQ(Dialogs.calls.size(), 1u);
        EXPECT_EQ(Dialogs.calls[0].kind, QStringLiteral("input"));
        EXPECT_EQ(Dialogs.calls[0].caption, QStringLiteral("T401"));
        EXPECT_EQ(Dialogs.calls[0].text, QStringLiteral("T108"));
        EXPECT_EQ(Dialogs.calls[0].extra, QString());
        EXPECT_EQ(IniValue(SettingsPath(), "SET", "CODE_VELMORA"), QLatin1String(s.stored));
        EXPECT_EQ(FactoryMode, s.mode);
        // The window height follows the mode after every step.
        EXPECT_EQ(form.height(), RowsHeight(form, s.mode == 2));
    }
}

// ------------------------------------------------------------------ clock and date format

TEST_F(MainWindow, ClockDoubleClickStepsAndStoresTheDateFormat) {
    // Index 1 shows the date day first, as "dd-MM-yy".
    WriteSettings("[SET]\nDATEFORMAT=1\n");
    TMainForm& form = Create();
    form.show();
    ASSERT_EQ(DateFormatIndex, 1);
    // Calling the timer handler directly fills the clock without waiting a second.
    form.TimeTimerTimer();
    const QString shown = form.StatusTimeLabel->text();
    const QDate today = QDate::currentDate();
    EXPECT_TRUE(shown.startsWith(today.toString(QStringLiteral("dd-MM-yy"))) ||
                shown.startsWith(today.addDays(1).toString(QStringLiteral("dd-MM-yy"))))
        << shown.toStdString();
    // Each double click steps the index and stores it at once: 1 goes to 2, then wraps to 0, then
    // back to 1.
    for (const char* expected : {"2", "0", "1"}) {
        QTest::mouseDClick(form.StatusTimeLabel, Qt::LeftButton);
        EXPECT_EQ(IniValue(SettingsPath(), "SET", "DATEFORMAT"), QLatin1String(expected));
        EXPECT_EQ(DateFormatIndex, QByteArray(expected).toInt());
    }
}

TEST_F(MainWindow, OutOfRangeDateFormatStepsToZero) {
    // Index 7 is outside the known formats; the clock then shows the year first, and only the
    // first six characters, year and month, are compared.
    WriteSettings("[SET]\nDATEFORMAT=7\n");
    TMainForm& form = Create();
    form.TimeTimerTimer();
    const QString yearFirst = QDate::currentDate().toString(QStringLiteral("yy-MM-dd"));
    EXPECT_TRUE(form.StatusTimeLabel->text().startsWith(yearFirst.left(6)));
    // One step from 7 stores 0, not 8.
    form.StatusTimeLabelDblClick();
    EXPECT_EQ(IniValue(SettingsPath(), "SET", "DATEFORMAT"), QStringLiteral("0"));
}

// ------------------------------------------------------------------ device action brackets

TEST_F(MainWindow, ActionDisablesWhatCouldStartAnotherAndRestoresIt) {
    TMainForm& form = Create();
    form.show();
    // Every control that could start another device exchange is disabled while an action runs.
    QWidget* const controls[] = {form.UserOptReadDeviceBtn, form.UserOptWriteDeviceBtn,
                                 form.UserOptLogSaveBtn,    form.UserOptCalBtn,
                                 form.UserOptFMOpenBtn,     form.FactoryOptLogResetBtn,
                                 form.FactoryOptTurnOffBtn};
    QAction* const items[] = {form.MainMenuLangMenu->menuAction(), form.MainMenuFuncGasReadingMenu,
                              form.MainMenuFuncChangeSpangasMenu, form.MainMenuEtcPortResetMenu};
    {
        // The scope opens an action bracket when built and closes it when the block ends.
        TMainForm::TActionScope scope(form);
        ASSERT_TRUE(scope.Started());
        EXPECT_TRUE(form.ActionRunning());
        for (QWidget* w : controls)
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        for (QAction* a : items)
            EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
        // A second action cannot start meanwhile, nor the mode change.
        EXPECT_FALSE(form.BeginAction());
        TMainForm::TActionScope nested(form);
        EXPECT_FALSE(nested.Started());
        Dialogs.inputs.push_back(QString::fromLatin1(kFactoryAccessCode));
        // A right code is queued for the input box, yet the mode stays user mode during the
        // action.
        form.CustomerLabelDblClick(Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(FactoryMode, 0);
        // The cancel button of a transfer stays usable.
        form.UserOptFMCancelBtn->setEnabled(true);
    }
    // After the block the controls and menu items are enabled again, but the upgrade button,
    // disabled before the action, stays disabled.
    EXPECT_FALSE(form.ActionRunning());
    for (QWidget* w : controls)
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    for (QAction* a : items)
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
    // A control that was disabled before stays disabled.
    EXPECT_FALSE(form.UserOptFMUpgradeBtn->isEnabled());
}

TEST_F(MainWindow, ActionScopeEnablesAgainWhenTheActionThrows) {
    TMainForm& form = Create();
    try {
        // The exception leaves the block, and the scope's destruction still ends the action and
        // enables the controls.
        TMainForm::TActionScope scope(form);
        throw std::runtime_error("port gone");
    } catch (const std::runtime_error&) {}
    EXPECT_FALSE(form.ActionRunning());
    EXPECT_TRUE(form.UserOptReadDeviceBtn->isEnabled());
}

// ------------------------------------------------------------------ configuration display

TEST_F(MainWindow, ShowConfigSetsTheAlarmLimitsBeforeTheValues) {
    TMainForm& form = Create();
    // Ranges of 0 to 5 mean 40 and 20.5 can only show if ShowConfig widens the alarm limits before
    // it sets the values.
    form.UserOptHighAlarmSpin->setRange(0, 5);
    form.UserOptLowAlarmSpin->setRange(0, 5);
    ConfigView v;
    v.sensorRow = 0;
    v.alarmMin = 0;
    v.alarmMax = 50;
    v.highAlarm = 40;
    v.lowAlarm = 20.5;
    v.calDays = 400; // beyond the edit's 365
    v.bumpDays = 30;
    v.testHours = 4; // below the edit's 8
    v.userId = QStringLiteral("AB C");
    v.dispEntry = 1;
    v.hideBumpLed = true;
    v.gasType = QStringLiteral("CO");
    v.testTime = QStringLiteral("---");
    v.lastCal = QStringLiteral("???");
    v.alarmCount = QStringLiteral("12");
    form.ShowConfig(v);
    EXPECT_DOUBLE_EQ(form.UserOptHighAlarmSpin->Value(), 40.0);
    EXPECT_DOUBLE_EQ(form.UserOptLowAlarmSpin->Value(), 20.5);
    // The high alarm's text has one decimal in the user's locale.
    EXPECT_EQ(form.UserOptHighAlarmSpin->text(), UserLocale().toString(40.0, 'f', 1));
    // The calendar interval of 400 is held at the edit's 365, and a test interval of 4 is raised
    // to 8.
    EXPECT_DOUBLE_EQ(form.UserOptCalIntervalSpin->Value(), 365.0);
    EXPECT_DOUBLE_EQ(form.UserOptBumpIntervalSpin->Value(), 30.0);
    EXPECT_DOUBLE_EQ(form.UserOptTestIntervalSpin->Value(), 8.0);
    EXPECT_EQ(form.UserOptIDEdit->text(), QStringLiteral("AB C"));
    EXPECT_EQ(form.UserOptDispCombo->currentIndex(), 1);
    EXPECT_TRUE(form.UserOptHideBumpLEDCheck->isChecked());
    EXPECT_FALSE(form.UserOptManulSelfTestCheck->isChecked());
    EXPECT_EQ(form.UserOptGasTypeLabel->text(), QStringLiteral("CO"));
    EXPECT_EQ(form.FactoryOptUnitTestTimeLabel->text(), QStringLiteral("---"));
    EXPECT_EQ(form.FatoryOptGasLastCalLabel->text(), QStringLiteral("???"));
    EXPECT_EQ(form.FactoryOptUnitAlarmCountLabel->text(), QStringLiteral("12"));

    // Without a sensor row the limits stay and the value is kept within them.
    v.sensorRow = -1;
    // With no sensor row the maximum of 500 is not applied: the limit stays 50, and a high alarm
    // of 80 is held at 50.
    v.alarmMax = 500;
    v.highAlarm = 80;
    form.ShowConfig(v);
    EXPECT_DOUBLE_EQ(form.UserOptHighAlarmSpin->MaxValue(), 50.0);
    EXPECT_DOUBLE_EQ(form.UserOptHighAlarmSpin->Value(), 50.0);
}

TEST_F(MainWindow, UserIdIsTypedInUpperCaseAndAtMostSixCharacters) {
    TMainForm& form = Create();
    form.show();
    form.UserOptIDEdit->clear();
    form.UserOptIDEdit->setFocus();
    // Typed "ab-12cdef" becomes "AB-12C": letters are raised and the keys after six characters are
    // dropped.
    QTest::keyClicks(form.UserOptIDEdit, QStringLiteral("ab-12cdef"));
    EXPECT_EQ(form.UserOptIDEdit->text(), QStringLiteral("AB-12C"));
}

} // namespace

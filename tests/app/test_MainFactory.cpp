// The main window's Log Reset, Power Down and Sensor Calibration buttons and the span gas
// menu item against the virtual detector: the frames, the status line, the boxes, and the
// windows they open.
#include "DeviceWindowFixture.h"
#include "ResultMessages.h"
#include "RxSpinEdit.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

using MainFactory = DeviceWindowFixture;

// Builds the status line expected for result `code` under title T<title> through ResultStatusText
// and ResultFor, so these tests follow those functions' wording instead of spelling out each line.
QString Line(uint8_t code, int title) {
    return ResultStatusText(ResultFor(code), QStringLiteral("T%1").arg(title));
}

// An error reply: a short reply whose code is none of EA, EB, 00, E2.
const sim::Fault kErrorReply{sim::FaultKind::Reply, -1, 0, {0x11, 0x48}};

// Closes the modal window that opens next and keeps its caption and font name.
struct ModalProbe {
    // Filled by the timer callback; `seen` stays false when no modal widget is active at the
    // moment the timer fires.
    QString title, font;
    bool seen = false;
    void Arm() {
        // The click that opens a modal window runs that window's own event loop, and this 50 ms
        // timer fires inside it, so Arm must be called before the click. Rejecting the dialog ends
        // that loop and lets the click return to the test.
        QTimer::singleShot(50, [this] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                seen = true;
                title = w->windowTitle();
                font = w->font().family();
                // Only a QDialog is closed here; the caption and font are kept for any modal
                // widget.
                if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
            }
        });
    }
};

} // namespace

// The product id is changed after Shown, so only the identity read during the click sees pid 2.
// After the two frames that open every action here, no reset frame follows.
TEST_F(MainFactory, LogResetOnAForeignProductSendsNoReset) {
    TMainForm& form = Shown();
    sim::Identity id = Det.identity();
    id.pid = 2;
    Det.setIdentity(id);
    form.FactoryOptLogResetBtn->click();
    EXPECT_EQ(Frames(), (std::vector<std::string>{"E2 95", "A0 00 62"}));
    EXPECT_EQ(form.StatusLabel->text(), Line(146, 414));
    EXPECT_EQ(Background(form.StatusLabel), kStatusRed);
}

TEST_F(MainFactory, LogResetClearsTheLogs) {
    TMainForm& form = Shown();
    form.FactoryOptLogResetBtn->click();
    // The same two opening frames, then the reset frame and the frame that closes the action.
    EXPECT_EQ(Frames(), (std::vector<std::string>{"E2 95", "A0 00 62", "60 01 23", "E3 00 A1"}));
    EXPECT_EQ(form.StatusLabel->text(), Line(0, 414));
    EXPECT_EQ(Background(form.StatusLabel), kStatusGreen);
}

TEST_F(MainFactory, PowerDown) {
    struct Case {
        const char* name;
        bool errorReply;
        std::vector<std::string> frames;
        uint8_t code;
    };
    // With an error reply, one more frame follows the power-down command and result 193 appears,
    // together with a box.
    const Case cases[] = {
        {"switched off", false, {"E2 95", "A0 00 62", "1A 00 E8"}, 0},
        {"error reply", true, {"E2 95", "A0 00 62", "1A 00 E8", "E3 00 A1"}, 193},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds a fresh window with no recorded boxes. Faults and frames are cleared
        // after Shown, so only the click's own traffic is compared.
        Form.reset();
        Dialogs.calls.clear();
        TMainForm& form = Shown();
        Det.clearFaults();
        Det.setPowerDownMs(0);
        if (c.errorReply) Det.setFault(0x1A, kErrorReply);
        Det.clearFrames();
        form.FactoryOptTurnOffBtn->click();
        EXPECT_EQ(Frames(), c.frames);
        EXPECT_EQ(form.StatusLabel->text(), Line(c.code, 242));
        EXPECT_EQ(Background(form.StatusLabel), c.code == 0 ? kStatusGreen : kStatusRed);
        const auto boxes = Dialogs.Of(QStringLiteral("message"));
        // ASSERT, not EXPECT, because boxes[0] is read just below.
        ASSERT_EQ(boxes.size(), c.code == 0 ? 0u : 1u);
        if (c.code != 0) {
            EXPECT_TRUE(boxes[0].text.contains(T(471)));
        }
    }
}

TEST_F(MainFactory, SensorCalibrationWithAnUnknownSensorShowsTheBox) {
    TMainForm& form = Shown();
    RSGDCFG cfg;
    DefaultSGDCFG(cfg);
    // The detector is given sensor type 3 and a high alarm of 222. The spin box then shows 22.2,
    // one tenth of the stored value.
    cfg.mGas.mSensorType = 3;
    cfg.mGas.mAlarmHigh = 222;
    SetBlocks(cfg);
    form.StatusLabel->setText(QStringLiteral("before"));
    form.UserOptCalBtn->click();
    const auto boxes = Dialogs.Of(QStringLiteral("message"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, T(420));
    // The box text is two translated strings joined by a carriage return.
    EXPECT_EQ(boxes[0].text, T(499) + QLatin1Char('\r') + T(500));
    EXPECT_EQ(boxes[0].icon, IDialogs::Icon::Error);
    // The controls show what was just read; the status line keeps its text.
    EXPECT_EQ(form.FSGDCFG.mGas.mSensorType, 3);
    EXPECT_DOUBLE_EQ(form.UserOptHighAlarmSpin->Value(), 22.2);
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("before"));
    EXPECT_TRUE(form.UserOptCalBtn->isEnabled());
}

TEST_F(MainFactory, SensorCalibrationWhoseReadFailsShowsTheResult) {
    TMainForm& form = Shown();
    // Silence on 0x80 makes the read fail, and the status line carries result 162 under title 403.
    Det.setFault(0x80, {sim::FaultKind::Silence, -1, 0, {}});
    form.UserOptCalBtn->click();
    EXPECT_EQ(form.StatusLabel->text(), Line(162, 403));
    EXPECT_EQ(Background(form.StatusLabel), kStatusRed);
}

TEST_F(MainFactory, SensorCalibrationOpensTheWindowInTheLanguageFont) {
    TMainForm& form = Shown();
    ModalProbe probe;
    probe.Arm();
    form.UserOptCalBtn->click();
    ASSERT_TRUE(probe.seen);
    // With the fixture's default configuration, the caption is T24 followed by the sensor suffix.
    EXPECT_EQ(probe.title, T(24) + QStringLiteral(" (H2S)"));
    // The font expected is the one listed for the language currently selected.
    EXPECT_EQ(probe.font, LangList[static_cast<size_t>(LangIndex)].mFont);
    EXPECT_TRUE(form.UserOptCalBtn->isEnabled());
}

TEST_F(MainFactory, SpanGasMenuOpensTheChangeWindow) {
    TMainForm& form = Shown();
    ModalProbe probe;
    probe.Arm();
    form.MainMenuFuncChangeSpangasMenu->trigger();
    ASSERT_TRUE(probe.seen);
    // Reached through the menu action's trigger rather than a button click, with the same probe
    // closing the window.
    EXPECT_EQ(probe.title, T(289));
    EXPECT_TRUE(form.MainMenuFuncChangeSpangasMenu->isEnabled());
}

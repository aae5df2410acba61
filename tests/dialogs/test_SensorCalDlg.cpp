// The sensor calibration window against the virtual detector with short timings: what it
// shows idle, running, after OK and NG, the buttons during a sequence, the refused close
// box, Close during a sequence, the record and the certificate.
#include "CalDialogFixture.h"
#include "Gauge.h"
#include "Label3DBorder.h"
#include "RxSpinEdit.h"
#include "SensorCals.h"

#include <QCloseEvent>
#include <QFile>
#include <QPushButton>
#include <QScreen>

using namespace std::chrono_literals;

namespace {

// Fixture for the sensor calibration window: each test first sets the virtual detector up (span,
// reading, faults, calibration time), then calls Open, so the window is prepared with what the
// test arranged.
class SensorCalDlgTest : public CalDialogFixture {
  protected:
    // Timings shortened so a whole sequence, including the recovery wait of 1.5 s polled every 50
    // ms, finishes within a test; the other fields keep the polls 40 ms apart (30 ms on a retry)
    // and the window's second at 20 ms.
    static CalTimings Short() {
        CalTimings t;
        t.poll = 40ms;
        t.pollRetry = 30ms;
        t.recoveryPoll = 50ms;
        t.recovery = 1500ms;
        t.second = 20ms;
        return t;
    }
    // The sensor type index comes from the configuration's own sensor type, so title, gas label
    // and unit follow it; the caller owns the window, and destroying it early is what
    // DestroyedDuringASequenceAbortsAndRecords depends on.
    std::unique_ptr<TSensorCalDlg> Open() {
        auto dlg = std::make_unique<TSensorCalDlg>(Link, Dialogs, nullptr, Short());
        dlg->Prepare(Config(), SensorTypeIndex(Config().mGas.mSensorType));
        dlg->show();
        return dlg;
    }
    // WaitFor polls this until the dialog's sequence object reports it is no longer active.
    static bool Done(TSensorCalDlg& dlg) { return !dlg.Sequence()->Active(); }
};

} // namespace

TEST_F(SensorCalDlgTest, IdleWindow) {
    SetDetectorSpan(500);
    auto dlg = Open();
    EXPECT_EQ(dlg->windowTitle(), T(24) + " (H2S)");
    EXPECT_EQ(dlg->InformLabel->text(), "  ! " + T(106) + "\n    " + T(107) + "  ");
    EXPECT_EQ(Background(dlg->InformLabel), QColor(255, 0, 0));
    EXPECT_EQ(TextColor(dlg->InformLabel), QColor(255, 255, 255));
    EXPECT_TRUE(dlg->InformLabel->font().bold());
    // 548 is the base width that the two warning tests below compare against.
    EXPECT_EQ(dlg->width(), 548);
    // The range is the sensor's maximum as stored, not divided by ten.
    EXPECT_DOUBLE_EQ(dlg->SpanGasSpin->MaxValue(), Config().mGas.mSensorMax);
    EXPECT_DOUBLE_EQ(dlg->SpanGasSpin->Value(), 50.0);
    EXPECT_EQ(dlg->SpanGasLabel->text(), "H2S");
    EXPECT_EQ(dlg->CalUnitLabel->text(), "ppm");
    EXPECT_EQ(dlg->CalBtn->text(), T(24));
    EXPECT_EQ(dlg->CalAbortBtn->text(), T(4));
    EXPECT_EQ(dlg->CloseBtn->text(), T(54));
    EXPECT_FALSE(dlg->CalAbortBtn->isEnabled());
    EXPECT_FALSE(dlg->CertificateBtn->isEnabled());
    EXPECT_FALSE(dlg->CalGuage->isVisible());
    EXPECT_FALSE(dlg->CalResLabel->isVisible());
    // The default of -1 makes a missing key fail instead of matching the stored 500.
    EXPECT_EQ(SettingsIni().ReadInteger(QStringLiteral("SENSORCAL"), QStringLiteral("H2S"), -1),
              500);
    // An idle window closes with its close box.
    EXPECT_TRUE(dlg->close());
}

TEST_F(SensorCalDlgTest, TheSpinEditEndsWhereTheDetectorsFieldDoes) {
    // A sensor whose range reaches 7F FF: the spin edit stops at 3276.7, the largest span
    // gas the detector's signed tenths hold, and a typed 5000 is not taken.
    auto gas = Det.gasBlock();
    gas[24] = 0x7F;
    gas[25] = 0xFF;
    Det.setGasBlock(gas);
    SetDetectorSpan(500);
    auto dlg = Open();
    EXPECT_DOUBLE_EQ(dlg->SpanGasSpin->MaxValue(), 3276.7);
    // Ctrl+A selects the whole text so the typed digits replace it, and interpretText commits the
    // typed text to the value before it is read.
    QTest::keyClick(dlg->SpanGasSpin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(dlg->SpanGasSpin, QStringLiteral("5000"));
    dlg->SpanGasSpin->interpretText();
    // Only an upper bound is checked, so clamping to the maximum and keeping the old value both
    // pass.
    EXPECT_LE(dlg->SpanGasSpin->Value(), 3276.7);
    QTest::keyClick(dlg->SpanGasSpin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(dlg->SpanGasSpin, QStringLiteral("3276.7"));
    dlg->SpanGasSpin->interpretText();
    EXPECT_DOUBLE_EQ(dlg->SpanGasSpin->Value(), 3276.7);
    EXPECT_TRUE(dlg->close());
}

TEST_F(SensorCalDlgTest, AWideWarningWidensTheWindow) {
    // A 60-character warning needs more than the base width: the window must leave at least 24
    // pixels beside the label's size hint.
    SetLangText(106, QString(60, QLatin1Char('W')));
    auto dlg = Open();
    EXPECT_GT(dlg->width(), 548);
    EXPECT_GE(dlg->width(), dlg->InformLabel->sizeHint().width() + 24);
}

// A warning wider than the screen wraps: the window stays on the screen with its buttons.
TEST_F(SensorCalDlgTest, AWarningWiderThanTheScreenWraps) {
    // Two 80-character words with one space between them give the label exactly one place to
    // break.
    SetLangText(106, QString(80, QLatin1Char('W')) + QStringLiteral(" ") +
                         QString(80, QLatin1Char('W')));
    auto dlg = Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    const QRect screen = dlg->screen()->availableGeometry();
    EXPECT_GT(dlg->width(), 548);
    EXPECT_TRUE(screen.contains(dlg->frameGeometry()));
    EXPECT_TRUE(dlg->InformLabel->wordWrap());
    // The Close button's rectangle, mapped into window coordinates, must lie inside the window.
    const QRect close(dlg->CloseBtn->mapTo(dlg.get(), QPoint(0, 0)), dlg->CloseBtn->size());
    EXPECT_TRUE(dlg->rect().contains(close));
}

TEST_F(SensorCalDlgTest, RunningThenCancelShowsNG) {
    // A long calibration time keeps the sequence running while the test looks at it and then
    // aborts it.
    Det.setCalibrationTimeMs(100000);
    UseLanguage(QStringLiteral("ENGLISH"));
    auto dlg = Open();
    Keep(dlg->grab().toImage(), "calibration-idle.png");
    QTest::mouseClick(dlg->CalBtn, Qt::LeftButton);
    ASSERT_TRUE(dlg->Sequence()->Active());
    // Waiting for progress 20 lets several poll rounds pass, so the gauge and labels show the
    // running state.
    ASSERT_TRUE(WaitFor([&] { return dlg->CalGuage->Progress() >= 20; }));
    EXPECT_FALSE(dlg->CalBtn->isEnabled());
    EXPECT_TRUE(dlg->CalAbortBtn->isEnabled());
    EXPECT_TRUE(dlg->CloseBtn->isEnabled());
    EXPECT_TRUE(dlg->CalGuage->isVisible());
    EXPECT_EQ(dlg->CalGuage->MaxValue(), 180);
    EXPECT_TRUE(dlg->ProgLabel->text().endsWith(QStringLiteral(" sec")));
    EXPECT_EQ(dlg->CalLabel->text(), LangText(317) + " ... " + LangText(35));
    EXPECT_EQ(TextColor(dlg->CalLabel1), QColor(0, 0, 255));
    // The close box is refused while the sequence runs.
    EXPECT_FALSE(dlg->close());
    EXPECT_TRUE(dlg->isVisible());
    const QImage running = dlg->grab().toImage();
    Keep(running, "calibration-running.png");
    // PaintedAt reads the grabbed pixels under the label, so a colour that is set but never drawn
    // fails.
    EXPECT_EQ(PaintedAt(running, dlg.get(), dlg->InformLabel), QColor(255, 0, 0));

    QTest::mouseClick(dlg->CalAbortBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return Done(*dlg); }));
    // After the abort click the detector has received the frame "43 00 41" exactly once.
    EXPECT_EQ(Count("43 00 41"), 1);
    EXPECT_EQ(dlg->CalLabel2->text(), LangText(24) + " ... " + LangText(483));
    EXPECT_EQ(TextColor(dlg->CalLabel2), QColor(255, 0, 0));
    EXPECT_EQ(dlg->CalResLabel->text(), "NG");
    EXPECT_EQ(Background(dlg->CalResLabel), QColor(255, 0, 0));
    EXPECT_EQ(TextColor(dlg->CalResLabel), QColor(255, 255, 255));
    EXPECT_TRUE(dlg->CalBtn->isEnabled());
    EXPECT_FALSE(dlg->CalAbortBtn->isEnabled());
    EXPECT_TRUE(dlg->CertificateBtn->isEnabled());
    const QImage ng = dlg->grab().toImage();
    Keep(ng, "calibration-ng.png");
    EXPECT_EQ(PaintedAt(ng, dlg.get(), dlg->CalResLabel), QColor(255, 0, 0));
}

TEST_F(SensorCalDlgTest, PassedCalibrationShowsOKAndKeepsItsRecord) {
    UseLanguage(QStringLiteral("ENGLISH"));
    SetDetectorSpan(500);
    // With a span of 500 shown as 50.0, the reading 502 appears in the record as 50.2.
    Det.setSpanReading(502);
    auto dlg = Open();
    QTest::mouseClick(dlg->CalBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return Done(*dlg); }));
    EXPECT_EQ(dlg->CalResLabel->text(), "OK");
    EXPECT_EQ(Background(dlg->CalResLabel), QColor(0, 255, 0));
    EXPECT_EQ(TextColor(dlg->CalResLabel), QColor(0, 0, 0));
    // On success the gauge ends full, at its maximum of 180.
    EXPECT_EQ(dlg->CalGuage->Progress(), 180);
    EXPECT_EQ(dlg->CalLabel1->text(), LangText(339) + " (H2S)... " + LangText(35));
    const QImage ok = dlg->grab().toImage();
    Keep(ok, "calibration-ok.png");
    EXPECT_EQ(PaintedAt(ok, dlg.get(), dlg->CalResLabel), QColor(0, 255, 0));

    const QByteArray record =
        testsupport::readFile(DataHome + QStringLiteral("/TARVISK/calibrations.csv"));
    const QList<QByteArray> lines = record.split('\n');
    ASSERT_EQ(lines.size(), 3); // header, one line, the empty rest
    EXPECT_TRUE(lines[1].contains(",KS12345678,H2S,2.3,"));
    EXPECT_TRUE(lines[1].endsWith(",50.2,OK,completed"));

    // The certificate of that sequence.
    const QString pdf = testsupport::freshTempDir() + QStringLiteral("/cert.pdf");
    // The fake dialogs answer the next file request with this path, as if the user had chosen it.
    Dialogs.files.push_back(pdf);
    QTest::mouseClick(dlg->CertificateBtn, Qt::LeftButton);
    // Exactly one save request, its suggested name starting with the serial and "_CAL_"; the file
    // starts with the PDF signature, and no message box means no error was reported.
    ASSERT_EQ(Dialogs.Of(QStringLiteral("save")).size(), 1u);
    EXPECT_TRUE(Dialogs.Of(QStringLiteral("save"))[0].text.startsWith("KS12345678_CAL_"));
    EXPECT_TRUE(testsupport::readFile(pdf).startsWith("%PDF"));
    EXPECT_TRUE(Dialogs.Of(QStringLiteral("message")).empty());
}

TEST_F(SensorCalDlgTest, ARecordThatCannotBeWrittenIsShownAndTheResultStands) {
    // The data folder is a file: the record cannot be created.
    const QString blocker = testsupport::freshTempDir() + QStringLiteral("/file");
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // With XDG_DATA_HOME pointing at a plain file, no folder can be made beneath it, so writing
    // the record fails.
    qputenv("XDG_DATA_HOME", blocker.toUtf8());
    SetDetectorSpan(500);
    auto dlg = Open();
    QTest::mouseClick(dlg->CalBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return Done(*dlg); }));
    EXPECT_EQ(dlg->CalResLabel->text(), "OK");
    const auto messages = Dialogs.Of(QStringLiteral("message"));
    ASSERT_EQ(messages.size(), 1u);
    // The message is language text 536, a carriage return, then the path that could not be
    // written.
    EXPECT_TRUE(messages[0].text.startsWith(T(536) + "\r" + blocker))
        << messages[0].text.toStdString();
    EXPECT_TRUE(dlg->CertificateBtn->isEnabled()); // nothing else is lost
}

TEST_F(SensorCalDlgTest, CloseDuringASequenceAbortsThenCloses) {
    Det.setCalibrationTimeMs(100000);
    auto dlg = Open();
    QTest::mouseClick(dlg->CalBtn, Qt::LeftButton);
    // A little progress shows the sequence is running before Close is pressed.
    ASSERT_TRUE(WaitFor([&] { return dlg->CalGuage->Progress() >= 3; }));
    QTest::mouseClick(dlg->CloseBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !dlg->isVisible(); }));
    EXPECT_EQ(Count("43 00 41"), 1);
    // Close sends the abort once, hides the window and leaves the sequence idle.
    EXPECT_EQ(dlg->Sequence()->FCalib, calIdle);
}

// The window destroyed in the middle of a sequence (the program ends): the detector gets the
// abort, the session ends, the port is closed and the record keeps the sequence.
TEST_F(SensorCalDlgTest, DestroyedDuringASequenceAbortsAndRecords) {
    Det.setCalibrationTimeMs(100000);
    auto dlg = Open();
    QTest::mouseClick(dlg->CalBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return dlg->CalGuage->Progress() >= 3; }));
    ASSERT_TRUE(dlg->Sequence()->Active());
    // Before destruction the frame "42 00 40" has gone out once; reset() then runs the destructor
    // while the sequence is still active.
    EXPECT_EQ(Count("42 00 40"), 1);
    dlg.reset();

    const auto frames = foldedFrames(Det);
    ASSERT_GE(frames.size(), 2u);
    // The last two frames the detector received, in this order.
    EXPECT_EQ(std::vector<std::string>(frames.end() - 2, frames.end()),
              (std::vector<std::string>{"43 00 41", "E3 00 A1"}));
    EXPECT_EQ(Count("43 00 41"), 1);
    // The port is no longer enabled, so destruction closed it.
    EXPECT_FALSE(Link.RSCom.Enabled());
    const QList<QByteArray> lines =
        testsupport::readFile(DataHome + QStringLiteral("/TARVISK/calibrations.csv")).split('\n');
    ASSERT_EQ(lines.size(), 3); // header, one line, the empty rest
    EXPECT_TRUE(lines[1].contains(",KS12345678,H2S,")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(",closed")) << lines[1].toStdString();

    // The detector is not calibrating any more.
    ASSERT_EQ(Link.OpenUSB(0, 2.0f), 0);
    RSensorLog sensor{};
    ASSERT_EQ(Link.RequireSensor(sensor, 0), 0);
    Link.CloseUSB(0);
    EXPECT_EQ(sensor.mStatus & 0x80, 0);
}

TEST_F(SensorCalDlgTest, OxygenSpanNearAirIsShownAs18) {
    SensorTypes = BuiltInSensorTypes();
    SetDetectorSpan(180, 4);
    auto dlg = Open();
    dlg->SpanGasSpin->SetValue(20.9);
    // The fault makes the detector give an error reply to frames starting with 0x42.
    Det.setFault(0x42, {sim::FaultKind::Reply, -1, 0, {0x11, 0x48}}); // refused: ends at once
    QTest::mouseClick(dlg->CalBtn, Qt::LeftButton);
    // These checks run straight after the click with no wait, which works only because the error
    // reply ends the sequence inside the click; the span gas typed as 20.9 has become 18.0.
    EXPECT_DOUBLE_EQ(dlg->SpanGasSpin->Value(), 18.0);
    EXPECT_EQ(dlg->CalResLabel->text(), "NG"); // error reply: NG at once, no polling
    EXPECT_EQ(Count("20 00 E2"), 0);
    EXPECT_TRUE(dlg->CalBtn->isEnabled());
}

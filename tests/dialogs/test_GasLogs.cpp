// The gas reading window against the virtual detector, with the shipped language texts and
// the run's timings shortened: start, samples on the labels and in the log, the close
// refusal, Stop, the start failure, a fatal port failure, the log and folder warnings, the
// two layouts, and pictures of the window. With KESTRA_SHOTS set to a folder the pictures
// are saved there as PNG files.

#include "Ansi.h"
#include "DetectorPort.h"
#include "FakeDialogs.h"
#include "FleetStore.h"
#include "GasLogs.h"
#include "Gauge.h"
#include "Language.h"
#include "Settings.h"
#include "StUtils.h"
#include "TestSupport.h"
#include "USBtoUART.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QValueAxis>
#include <cmath>
#include <gtest/gtest.h>

using testsupport::toHex;
using namespace std::chrono_literals;

namespace {

class GasLogWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Port.started);
        LastComPort = 0;
        SetUserLocale(QLocale::c());
        SetAnsiCodePage("UTF-8");
        Root = testsupport::freshTempDir();
        SetDataFolder(Root + QStringLiteral("/config"));
        SetStartFolder(QStringLiteral(SGD_SOURCE_DIR));
        Language(QStringLiteral("ENGLISH"));
    }

    // Loads the shipped texts of one language.
    static void Language(const QString& name) {
        LoadSettingsCore();
        for (size_t i = 0; i < LangList.size(); ++i)
            if (LangList[i].mFile == name) LangIndex = static_cast<int>(i);
        ASSERT_TRUE(ApplyLanguageTexts());
    }

    std::unique_ptr<TGasLogDlg> Window(uint8_t irProd = 3) {
        auto w = std::make_unique<TGasLogDlg>(Link, Dialogs);
        w->Timings.interval = 40ms;
        w->Timings.linkStep = 30ms;
        w->Timings.connectTimeout = 0.3f;
        w->Prepare(irProd);
        w->show();
        return w;
    }

    static bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
        return QTest::qWaitFor(done, ms);
    }

    std::vector<std::string> Frames() const {
        std::vector<std::string> out;
        for (const auto& f : Port.det.frames())
            out.push_back(toHex(f));
        return out;
    }

    static void Keep(QWidget& w, const char* name) {
        const QString folder = qEnvironmentVariable("KESTRA_SHOTS");
        if (folder.isEmpty()) return;
        QDir().mkpath(folder);
        EXPECT_TRUE(w.grab().save(folder + QLatin1Char('/') + QLatin1String(name)));
    }

    DetectorPort Port;
    TComSGD Link;
    TFakeDialogs Dialogs;
    QString Root;
};

} // namespace

TEST_F(GasLogWindow, LayoutsAndTexts) {
    struct Case {
        uint8_t irProd;
        int valueWidth, viewWidth, alarmWidth, calLeft, panelWidth;
        bool counts;
    };
    for (const Case c :
         {Case{3, 164, 324, 100, 336, 764, false}, Case{0, 100, 360, 136, 372, 800, true}}) {
        SCOPED_TRACE(int(c.irProd));
        auto w = Window(c.irProd);
        EXPECT_EQ(w->SensorValueLabel[0]->width(), c.valueWidth);
        EXPECT_EQ(w->SensorViewGB->width(), c.viewWidth);
        EXPECT_EQ(w->SensorAlarmGB->width(), c.alarmWidth);
        EXPECT_EQ(w->CalGB->x(), c.calLeft);
        EXPECT_EQ(w->MainPanel->width(), c.panelWidth);
        for (QLabel* l : w->SensorPeakLabel)
            EXPECT_EQ(l->isVisible(), c.counts);
    }
    auto w = Window();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Gas Reading"));
    EXPECT_EQ(w->SensorPanel[1]->text(), QStringLiteral("         Battery"));
    EXPECT_EQ(w->SensorHistoryCheck[5]->text(), QStringLiteral("Calibration progress"));
    EXPECT_EQ(w->CalAbortBtn->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(w->CalLabel1->text(), QStringLiteral("Calibration Gas"));
    EXPECT_FALSE(w->SensorAlarmCheck[0]->isVisible());
    EXPECT_TRUE(w->SensorAlarmCheck[3]->isVisible());
    EXPECT_FALSE(w->StopBtn->isEnabled());
    EXPECT_FALSE(w->CalCalBtn->isEnabled());
    Keep(*w, "gaslog-idle.png");
}

TEST_F(GasLogWindow, RunShowsSamplesLogsAndStops) {
    Port.det.queueReadings(0, {{125, 1234, 0x01, 0x08}, {130, 1240, 0x81, 0x04}});
    const QString folder = Root + QStringLiteral("/logs");
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("/run.csv");
    Dialogs.files.push_back(file);
    auto w = Window();
    w->StartBtnClick();
    ASSERT_TRUE(w->Running());
    // The save box: the proposed name, and the folder remembered before (none yet).
    ASSERT_EQ(Dialogs.Of(QStringLiteral("save")).size(), 1u);
    EXPECT_TRUE(
        Dialogs.Of(QStringLiteral("save"))[0].text.startsWith(QStringLiteral("KS12345678_DAT_")));
    EXPECT_EQ(ReadFolderSetting(QStringLiteral("DATA")), folder);
    EXPECT_EQ(w->CalGasLabel->text(), QStringLiteral("25.0"));
    EXPECT_EQ(w->CalZeroLabel->text(), QStringLiteral("819"));
    EXPECT_EQ(w->CalSpanLabel->text(), QStringLiteral("5476"));
    EXPECT_TRUE(w->CalCalBtn->isEnabled());
    EXPECT_FALSE(w->StartBtn->isEnabled());

    ASSERT_TRUE(WaitFor([&] { return w->Run()->Samples() >= 3; }));
    EXPECT_EQ(w->SensorValueLabel[0]->text(), QStringLiteral("13.0"));
    EXPECT_EQ(w->SensorValueLabel[1]->text(), QStringLiteral("3.70"));
    EXPECT_EQ(w->SensorValueLabel[2]->text(), QStringLiteral("23.0"));
    EXPECT_TRUE(w->SensorHistoryCheck[5]->isChecked());
    EXPECT_TRUE(w->SensorAlarmCheck[2]->isChecked());
    EXPECT_FALSE(w->SensorAlarmCheck[3]->isChecked());

    // No closing during a run.
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());

    // The battery box off: no more battery reads from the next sample on.
    w->SensorCheck2->setChecked(false);
    const int battery = Port.det.sensorReads(2);
    const int samples = w->Run()->Samples();
    ASSERT_TRUE(WaitFor([&] { return w->Run()->Samples() >= samples + 3; }));
    EXPECT_LE(Port.det.sensorReads(2), battery + 1);

    w->StopBtnClick();
    ASSERT_TRUE(WaitFor([&] { return !w->Running(); }));
    EXPECT_EQ(Frames().back(), "E3 00 A1");
    EXPECT_TRUE(w->StartBtn->isEnabled());
    EXPECT_FALSE(w->CalCalBtn->isEnabled());
    EXPECT_FALSE(w->LogWarningLabel->isVisible());
    const QList<QByteArray> lines = testsupport::readFile(file).split('\n');
    EXPECT_EQ(lines[0], QByteArray("SEP=,\r"));
    EXPECT_EQ(lines[1], QByteArray("Product,VELMORA nolva SG\r"));
    EXPECT_EQ(lines.size() - 1, 12 + w->Run()->Samples()); // header, one row per sample
    EXPECT_TRUE(w->close());
}

// From the keyboard: Space starts and stops the run, Esc is refused while it runs and closes
// the window once it has ended.
TEST_F(GasLogWindow, KeyboardStartsStopsAndClosesOnlyWhenIdle) {
    Dialogs.files.push_back(QString()); // no log file
    auto w = Window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    const auto focused = [&]() -> QWidget* {
        return QApplication::focusWidget() ? QApplication::focusWidget() : w.get();
    };
    w->StartBtn->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w->StartBtn, Qt::Key_Space);
    ASSERT_TRUE(WaitFor([&] { return w->Running() && w->Run()->Samples() >= 1; }));
    QTest::keyClick(focused(), Qt::Key_Escape);
    QTest::qWait(50);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->Running());
    // Tab reaches Stop from wherever the focus went when Start was turned off.
    for (int i = 0; i < 12 && QApplication::focusWidget() != w->StopBtn; ++i)
        QTest::keyClick(focused(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), w->StopBtn);
    QTest::keyClick(w->StopBtn, Qt::Key_Space);
    ASSERT_TRUE(WaitFor([&] { return !w->Running(); }));
    QTest::keyClick(focused(), Qt::Key_Escape);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(GasLogWindow, StartFailureShowsOneBox) {
    ResetUSBPorts(); // no bridge and no port at all
    auto w = Window();
    w->StartBtnClick();
    const auto boxes = Dialogs.Of(QStringLiteral("message"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, LangText(489));
    EXPECT_EQ(boxes[0].text, LangText(487) + QLatin1Char('\r') + LangText(488));
    EXPECT_EQ(boxes[0].icon, IDialogs::Icon::Error);
    EXPECT_TRUE(Dialogs.Of(QStringLiteral("save")).empty());
    EXPECT_FALSE(w->Running());
    EXPECT_TRUE(w->StartBtn->isEnabled());
    EXPECT_TRUE(w->close());
}

TEST_F(GasLogWindow, PortFailureEndsTheRunWithItsBox) {
    auto w = Window();
    Dialogs.files.push_back(std::nullopt); // no log
    w->StartBtnClick();
    ASSERT_TRUE(WaitFor([&] { return w->Run()->Samples() >= 1; }));
    Port.det.setFault(0x20, {sim::FaultKind::Disconnect, 1, 0, {}});
    ASSERT_TRUE(WaitFor([&] { return !w->Running(); }));
    const auto boxes = Dialogs.Of(QStringLiteral("message"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, LangText(457));
    EXPECT_EQ(boxes[0].text, LangText(457) + QLatin1Char('\r') + LangText(464) + QLatin1Char('\r') +
                                 LangText(490));
    EXPECT_TRUE(w->StartBtn->isEnabled());
    EXPECT_TRUE(w->close());
}

// The window destroyed in the middle of a run (the program ends), also in the 1.1 s pause
// before the calibration values are read again: a calibration the detector runs gets the
// abort, the session ends, the port is closed and the run is in the fleet history.
TEST_F(GasLogWindow, DestroyedDuringARunClosesTheLinkAndRecords) {
    struct Case {
        const char* name;
        QPushButton* TGasLogDlg::*button;
        std::string command;           // the command the button sends
        std::vector<std::string> tail; // the last frames
    };
    const Case cases[] = {
        {"in the pause after a zero", &TGasLogDlg::CalZeroBtn, "40 00 42", {"E3 00 A1"}},
        {"while a span is watched",
         &TGasLogDlg::CalSpanBtn,
         "41 00 43",
         {"50 00 32", "43 00 41", "E3 00 A1"}},
    };
    const QString dir = testsupport::freshTempDir();
    QString error;
    auto store = FleetStore::Open(QStringLiteral("sqlite:") + dir + QStringLiteral("/fleet.sqlite"),
                                  error, dir + QStringLiteral("/spool.sqlite"));
    ASSERT_TRUE(store) << error.toStdString();
    SetFleetRecorder(store.get());
    int recorded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the span keeps the detector calibrating.
        Port.det.setCalibrationTimeMs(c.command == "41 00 43" ? 1'000'000 : 0);
        auto w = Window();
        Dialogs.files.push_back(std::nullopt); // no log
        w->StartBtnClick();
        ASSERT_TRUE(WaitFor([&] { return w->Run() && w->Run()->Samples() >= 1; }));
        Port.det.clearFrames();
        QTest::mouseClick(w.get()->*c.button, Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] {
            const auto f = Frames();
            return std::find(f.begin(), f.end(), c.command) != f.end();
        }));
        if (c.command == "40 00 42") {
            // The session end after the zero starts the pause; nothing is sent during it.
            ASSERT_TRUE(WaitFor([&] { return Frames().back() == "E3 00 A1"; }));
            QTest::qWait(100);
            ASSERT_EQ(Frames().back(), "E3 00 A1") << "not in the pause";
        } else {
            ASSERT_TRUE(WaitFor([&] { return w->SensorHistoryCheck[5]->isChecked(); }));
        }
        ASSERT_TRUE(w->Running());
        const size_t before = Port.det.frames().size();
        w.reset();
        const auto f = Frames();
        ASSERT_GE(f.size(), before + c.tail.size());
        EXPECT_EQ(std::vector<std::string>(f.end() - static_cast<long>(c.tail.size()), f.end()),
                  c.tail);
        EXPECT_FALSE(Link.RSCom.Enabled());
        const auto history = store->History(QStringLiteral("KS12345678"));
        ASSERT_EQ(history.size(), ++recorded);
        EXPECT_EQ(history.front().action, FleetAction::GasReading);
        EXPECT_TRUE(Dialogs.Of(QStringLiteral("message")).empty());

        // The detector is not calibrating any more.
        ASSERT_EQ(Link.OpenUSB(0, 2.0f), 0);
        RSensorLog sensor{};
        ASSERT_EQ(Link.RequireSensor(sensor, 0), 0);
        Link.CloseUSB(0);
        EXPECT_EQ(sensor.mStatus & 0x80, 0);
    }
    SetFleetRecorder(nullptr);
}

TEST_F(GasLogWindow, LogThatCannotBeWrittenIsShownAndCounted) {
    const QString file = Root + QStringLiteral("/missing/run.csv");
    Dialogs.files.push_back(file);
    auto w = Window();
    w->StartBtnClick();
    EXPECT_TRUE(w->LogWarningLabel->isVisible());
    EXPECT_TRUE(w->LogWarningLabel->text().contains(file));
    EXPECT_TRUE(w->LogWarningLabel->text().contains(QStringLiteral("No such file or directory")));
    // The run goes on; each sample is a row lost, and the count follows.
    ASSERT_TRUE(WaitFor([&] { return w->Run()->Samples() >= 2; }));
    EXPECT_EQ(w->Log().RowsLost(), w->Run()->Samples());
    EXPECT_TRUE(w->LogWarningLabel->text().endsWith(
        QStringLiteral("Rows lost: %1").arg(w->Log().RowsLost())));
    EXPECT_TRUE(Dialogs.Of(QStringLiteral("message")).empty()); // no box for it
    Keep(*w, "gaslog-log-warning.png");
    w->StopBtnClick();
    ASSERT_TRUE(WaitFor([&] { return !w->Running(); }));
}

TEST_F(GasLogWindow, FolderThatCannotBeStoredStillLogs) {
    // The settings folder lies below a plain file: every settings write fails.
    const QString blocker = Root + QStringLiteral("/plain");
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    SetDataFolder(blocker + QStringLiteral("/config"));
    const QString file = Root + QStringLiteral("/run.csv");
    Dialogs.files.push_back(file);
    auto w = Window();
    w->StartBtnClick();
    const auto boxes = Dialogs.Of(QStringLiteral("message"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, LangText(507));
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("Unable to write to ")));
    ASSERT_TRUE(w->Running());
    ASSERT_TRUE(WaitFor([&] { return w->Log().RowsWritten() >= 2; }));
    w->StopBtnClick();
    ASSERT_TRUE(WaitFor([&] { return !w->Running(); }));
    EXPECT_EQ(Dialogs.Of(QStringLiteral("message")).size(), 1u);
}

TEST_F(GasLogWindow, ScrolledChartAndCalibrationPictures) {
    // A gas value rising and falling over a couple of seconds.
    std::vector<sim::ReadingStep> steps;
    for (int i = 0; i < 100; ++i) {
        const int v = static_cast<int>(100 + 80 * std::sin(i / 6.0));
        steps.push_back(
            {i * 40, {static_cast<int16_t>(v), static_cast<uint16_t>(800 + v * 10), 0x01, 0}});
    }
    Port.det.setReadingScript(0, steps);
    Port.det.setCalibrationTimeMs(60000);
    Dialogs.files.push_back(std::nullopt);
    auto w = Window();
    w->Timings.displayTime = 1.0; // the axis moves on by 0.1 s
    w->StartBtnClick();
    ASSERT_TRUE(WaitFor([&] { return w->Run()->Axis().max > 1.5; }));
    EXPECT_NEAR(std::fmod(w->SensorAxisX->max() * 10 + 1e-6, 1.0), 0.0, 1e-3);
    EXPECT_DOUBLE_EQ(w->SensorAxisX->max() - w->SensorAxisX->min(), 1.0);
    EXPECT_GT(w->SensorSeries->count(), 5);
    EXPECT_GE(w->SensorSeries->at(0).x(), w->SensorAxisX->min());
    Keep(*w, "gaslog-scrolled.png");

    // Dragging the chart down moves the value axis up, and it stays there while samples come.
    const double top = w->SensorAxisY->max();
    QWidget* area = w->SensorChart->viewport();
    QTest::mousePress(area, Qt::LeftButton, {}, QPoint(200, 60));
    QMouseEvent move(QEvent::MouseMove, QPointF(200, 100), area->mapToGlobal(QPointF(200, 100)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(area, &move);
    QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(200, 100));
    const double panned = w->SensorAxisY->max();
    EXPECT_GT(panned, top);
    const int seen = w->Run()->Samples();
    ASSERT_TRUE(WaitFor([&] { return w->Run()->Samples() >= seen + 2; }));
    EXPECT_DOUBLE_EQ(w->SensorAxisY->max(), panned);

    w->CalSpanBtn->click();
    ASSERT_TRUE(WaitFor([&] { return w->Run()->WatchState() == 3; }));
    ASSERT_TRUE(WaitFor([&] { return w->CalGuage->Progress() >= 1; }, 4000));
    EXPECT_EQ(w->CalLabel->text(), LangText(318) + QStringLiteral("...."));
    EXPECT_FALSE(w->CalSpanBtn->isEnabled());
    EXPECT_TRUE(w->CalAbortBtn->isEnabled());
    EXPECT_TRUE(w->SensorHistoryCheck[5]->isChecked());
    Keep(*w, "gaslog-calibrating.png");

    w->CalAbortBtn->click();
    ASSERT_TRUE(WaitFor([&] { return w->Run()->WatchState() == 4 && w->CalSpanBtn->isEnabled(); }));
    w->StopBtnClick();
    ASSERT_TRUE(WaitFor([&] { return !w->Running(); }));
}

TEST_F(GasLogWindow, WideAndKoreanPictures) {
    auto wide = Window(0);
    Dialogs.files.push_back(std::nullopt);
    wide->StartBtnClick();
    ASSERT_TRUE(WaitFor([&] { return wide->Run()->Samples() >= 3; }));
    EXPECT_TRUE(wide->SensorPeakLabel[0]->isVisible());
    EXPECT_EQ(wide->SensorPeakLabel[0]->text(), QStringLiteral("819"));
    Keep(*wide, "gaslog-wide.png");
    wide->StopBtnClick();
    ASSERT_TRUE(WaitFor([&] { return !wide->Running(); }));

    Language(QStringLiteral("KOREAN"));
    auto w = std::make_unique<TGasLogDlg>(Link, Dialogs);
    QFont font = w->font();
    font.setFamily(LangList[LangIndex].mFont);
    w->setFont(font);
    w->Prepare(3);
    w->show();
    EXPECT_EQ(w->StartBtn->text(), LangText(44));
    EXPECT_FALSE(LangText(44).isEmpty());
    EXPECT_NE(LangText(44), QStringLiteral("Start Logging"));
    Keep(*w, "gaslog-korean.png");
}

TEST_F(GasLogWindow, LogWarningShowsTheFileNameAsItStands) {
    // Tags in the log's name (it may carry the detector's serial number): as rich text the
    // warning would show "WW" in italics and lose the rest of the name.
    const QString file = Root + QStringLiteral("/<i>WW<i>/run.csv");
    Dialogs.files.push_back(file);
    auto w = Window();
    QTest::mouseClick(w->StartBtn, Qt::LeftButton);
    ASSERT_TRUE(w->LogWarningLabel->isVisible());
    const QString text = w->LogWarningLabel->text();
    ASSERT_TRUE(text.contains(file)) << text.toStdString();
    const QFontMetrics metrics(w->LogWarningLabel->font());
    EXPECT_GE(w->LogWarningLabel->sizeHint().width(), metrics.horizontalAdvance(text) - 2);
    const QString tip = w->LogWarningLabel->toolTip();
    QTextDocument shown;
    if (Qt::mightBeRichText(tip))
        shown.setHtml(tip);
    else
        shown.setPlainText(tip);
    EXPECT_EQ(shown.toPlainText(), file);
    QTest::mouseClick(w->StopBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !w->Running(); }));
}

TEST_F(GasLogWindow, PeakPanelAndClearPeakDuringTheRun) {
    Port.det.setReading(0, {125, 900, 0x01, 0x04});
    Port.det.setSelfTestTimer(72000);
    Port.det.setSelfTestFailures(2);
    Dialogs.files.push_back(std::nullopt); // no log
    auto w = Window();
    EXPECT_EQ(w->PeakGB->title(), QStringLiteral("Peak"));
    EXPECT_EQ(w->ClearPeakBtn->text(), QStringLiteral("Clear Peak"));
    EXPECT_FALSE(w->ClearPeakBtn->isEnabled()) << "only during a run";
    // Below the window's own controls, none of which it covers.
    for (QWidget* own : {static_cast<QWidget*>(w->SensorViewGB), static_cast<QWidget*>(w->CalGB),
                         static_cast<QWidget*>(w->SensorChart)})
        EXPECT_GE(w->PeakGB->y(), own->geometry().bottom());

    QTest::mouseClick(w->StartBtn, Qt::LeftButton);
    ASSERT_TRUE(w->Running());
    ASSERT_TRUE(WaitFor([&] { return w->PeakValueLabel->text() == QStringLiteral("12.5"); }));
    EXPECT_EQ(w->SelfTestTimerLabel->text(), QStringLiteral("72000"));
    EXPECT_EQ(w->SelfTestFailsLabel->text(), QStringLiteral("2"));
    EXPECT_TRUE(w->ClearPeakBtn->isEnabled());
    Keep(*w, "gaslog-peak.png");

    // Clear Peak takes a real click during the run: the clear, then the information again.
    Port.det.setReading(0, {30, 830, 0x01, 0x00});
    Port.det.clearFrames();
    const int samples = w->Run()->Samples();
    QTest::mouseClick(w->ClearPeakBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return w->PeakValueLabel->text() == QStringLiteral("3.0"); }));
    const auto f = Frames();
    const auto clear = std::find(f.begin(), f.end(), "44 00 46");
    ASSERT_NE(clear, f.end());
    EXPECT_EQ(std::count(f.begin(), f.end(), "44 00 46"), 1);
    EXPECT_EQ(*(clear - 1), "50 00 32");
    ASSERT_NE(clear + 1, f.end());
    EXPECT_EQ(*(clear + 1), "2F 00 DD");
    EXPECT_TRUE(w->PeakMessageLabel->text().isEmpty());
    ASSERT_TRUE(WaitFor([&] { return w->Run()->Samples() >= samples + 2; })) << "samples go on";

    // A clear the detector refuses is told in the panel; the peak stays as it was.
    Port.det.setFault(0x44, {sim::FaultKind::Refuse, 1, 0, {}});
    QTest::mouseClick(w->ClearPeakBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !w->PeakMessageLabel->text().isEmpty(); }));
    EXPECT_EQ(w->PeakMessageLabel->text(), LangText(71) + QStringLiteral(" (176)"));
    EXPECT_EQ(w->PeakValueLabel->text(), QStringLiteral("3.0"));
    Keep(*w, "gaslog-peak-refused.png");

    QTest::mouseClick(w->StopBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !w->Running(); }));
    EXPECT_FALSE(w->ClearPeakBtn->isEnabled());
    EXPECT_EQ(w->PeakValueLabel->text(), QStringLiteral("3.0")) << "the last values stay";
}

// Input the user makes while a device action runs: the window stays painted during the
// action's waits but takes no input, so clicks and keys wait in the window system's queue.
// They must be dropped, not handled once the controls are on again. The input is queued
// here as the window system queues it, not sent straight to the widgets.
//
// The controls that stop a running action (the firmware transfer's Cancel, the data-log
// read's Cancel, the gas reading window's Stop, calibration buttons and Clear Peak, the
// calibration window's Cancel, bench mode's Stop) and the traffic monitor take a real click
// or key while it runs; every other control of the main window refuses them.

#include "BenchEntry.h"
#include "BenchModeDlg.h"
#include "DataLogEntry.h"
#include "DataLogImage.h"
#include "DataLogViewer.h"
#include "DeviceWindowFixture.h"
#include "FirmwareImages.h"
#include "GasLogs.h"
#include "Gauge.h"
#include "RxSpinEdit.h"
#include "SensorCals.h"
#include "TrafficMonitor.h"
#include "TrafficMonitorEntry.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <set>

#if __has_include(<qpa/qwindowsysteminterface.h>)
#include <qpa/qwindowsysteminterface.h>
#define SGD_HAS_WINDOW_SYSTEM_INTERFACE 1
#endif

#ifdef SGD_HAS_WINDOW_SYSTEM_INTERFACE
using namespace std::chrono_literals;

namespace {

using MainInput = DeviceWindowFixture;

// Queues a left click at `widget`'s centre for the window system to deliver later.
void QueueClick(QWidget* widget) {
    QWindow* window = widget->window()->windowHandle();
    const QPointF local = widget->mapTo(widget->window(), widget->rect().center());
    const QPointF global = widget->mapToGlobal(widget->rect().center());
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        const Qt::MouseButtons state =
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
            window, local, global, state, Qt::LeftButton, type);
    }
}

void QueueKey(QWidget* window, Qt::Key key, const QString& text) {
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
        QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
            window->windowHandle(), type, key, Qt::NoModifier, text);
}

int IdentityRequests(const sim::VirtualDetector& det) {
    int n = 0;
    for (const auto& f : det.frames())
        n += f[0] == 0xA0;
    return n;
}

} // namespace

TEST_F(MainInput, DoubleClickOnReadDeviceReadsOnce) {
    TMainForm& form = Shown();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The detector answers the handshake after 300 ms; meanwhile the user clicks twice more
    // on Read Device and types into the user ID.
    Det.setFault(0xE2, {sim::FaultKind::Delay, 1, 300, {}});
    form.UserOptIDEdit->setFocus();
    const QString userId = form.UserOptIDEdit->text();
    bool queued = false;
    QTimer::singleShot(50, &form, [&] {
        ASSERT_TRUE(form.ActionRunning());
        QueueClick(form.UserOptReadDeviceBtn);
        QueueClick(form.UserOptReadDeviceBtn);
        QueueKey(&form, Qt::Key_B, QStringLiteral("B"));
        queued = true;
    });

    QTest::mouseClick(form.UserOptReadDeviceBtn, Qt::LeftButton);
    ASSERT_TRUE(queued);
    EXPECT_FALSE(form.ActionRunning());
    // Whatever the event loop still holds is handled now.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(20);
    }
    EXPECT_FALSE(form.ActionRunning());
    EXPECT_EQ(IdentityRequests(Det), 1);
    EXPECT_EQ(form.UserOptIDEdit->text(), userId);
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T403... T35"));
    EXPECT_TRUE(form.UserOptReadDeviceBtn->isEnabled());

    // A click after the action is an action of its own.
    Det.clearFrames();
    QueueClick(form.UserOptReadDeviceBtn);
    QCoreApplication::processEvents();
    EXPECT_EQ(IdentityRequests(Det), 1);
}

// ------------------------------------------------------------------ controls during an action

namespace {

// How the user's hand reaches a control.
enum class Input {
    Click,       // a mouse click on it
    QueuedClick, // a mouse click that waits in the window system's queue
    Space,       // the space key on it (a button)
    QueuedSpace, // the space key, waiting in the window system's queue, with the focus on it
    TypeB,       // the letter b typed into it
    Up,          // the up arrow on it (a spin edit)
};

const char* InputName(Input input) {
    switch (input) {
    case Input::Click:
        return "click";
    case Input::QueuedClick:
        return "queued click";
    case Input::Space:
        return "space key";
    case Input::QueuedSpace:
        return "queued space key";
    case Input::TypeB:
        return "typed b";
    case Input::Up:
        return "up arrow";
    }
    return "";
}

void Press(QWidget* control, Input input) {
    switch (input) {
    case Input::Click:
        QTest::mouseClick(control, Qt::LeftButton);
        break;
    case Input::QueuedClick:
        QueueClick(control);
        break;
    case Input::Space:
        QTest::keyClick(control, Qt::Key_Space);
        break;
    case Input::QueuedSpace:
        control->setFocus(Qt::TabFocusReason);
        QueueKey(control->window(), Qt::Key_Space, QStringLiteral(" "));
        break;
    case Input::TypeB:
        QTest::keyClick(control, Qt::Key_B, Qt::NoModifier);
        break;
    case Input::Up:
        QTest::keyClick(control, Qt::Key_Up);
        break;
    }
}

class ControlsDuringAnAction : public DeviceWindowFixture {
  public:
    // The cases of the table reach the fixture through a reference.
    using DeviceWindowFixture::Det;
    using DeviceWindowFixture::Dialogs;
    using DeviceWindowFixture::Frames;

    // Different firmware data frames received (a block sent again by a retry counts once).
    int DataFrames() const {
        std::set<std::vector<uint8_t>> blocks;
        for (const auto& f : Det.frames())
            if (f[0] == 0x91) blocks.insert(f);
        return int(blocks.size());
    }
    // Execute commands (11 00) received.
    int Executes() const {
        int n = 0;
        for (const auto& f : Det.frames())
            n += f.size() >= 2 && f[0] == 0x11 && f[1] == 0x00;
        return n;
    }

    // Loads an image newer than the detector's firmware, no pause between blocks.
    void LoadImage(TMainForm& form) {
        form.FBlockPause = 0;
        Dialogs.files.push_back(testsupport::firmwareImageFile(24));
        QTest::mouseClick(form.UserOptFMOpenBtn, Qt::LeftButton);
        ASSERT_EQ(form.FUpgradeFile.size(), 32768);
        Dialogs.calls.clear();
    }

    // Runs `inside` once the modal window of type W that `open` shows has come up, then
    // closes that window if it is still open.
    template <typename W>
    bool WithModal(const std::function<void()>& open, const std::function<void(W&)>& inside) {
        bool seen = false;
        QTimer probe;
        probe.setInterval(20);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            auto* w = qobject_cast<W*>(QApplication::activeModalWidget());
            if (!w || seen) return;
            seen = true;
            probe.stop();
            inside(*w);
            if (w->isVisible()) w->done(QDialog::Rejected);
        });
        probe.start();
        open();
        return seen;
    }

    // What an action in another window did after the input: whether it ended by it, the
    // frames the detector received from the input on, the detectors bench mode finished.
    bool EndedByPress = false;
    std::vector<std::string> AfterPress;
    int BenchDone = -1;
};

// One case: the control, the input, whether it must be taken; `run` starts the action and
// returns once it has ended, calling `press` once while it runs; `check` looks at what the
// action did. A refused control's `value`, when given, is the same after the action as
// before it.
struct ControlCase {
    const char* name;
    Input input;
    bool taken;
    std::function<void(ControlsDuringAnAction&, TMainForm&,
                       const std::function<void(QWidget*)>& press)>
        run;
    std::function<void(ControlsDuringAnAction&, TMainForm&, bool taken)> check;
    std::function<QVariant(TMainForm&)> value = nullptr;
};

} // namespace

TEST_F(ControlsDuringAnAction, TakenOrRefusedWithRealInput) {
    using F = ControlsDuringAnAction;
    using Press_ = std::function<void(QWidget*)>;
    // The firmware transfer; the input comes when block 10 has been sent.
    auto transfer = [](std::function<QWidget*(TMainForm&)> control) {
        return [control](F& t, TMainForm& form, const Press_& press) {
            t.LoadImage(form);
            t.Det.clearFrames();
            auto c = QObject::connect(form.UserOptFMGuage, &QProgressBar::valueChanged, &form,
                                      [&, control](int v) {
                                          if (v == 10 * 128) press(control(form));
                                      });
            QTest::mouseClick(form.UserOptFMUpgradeBtn, Qt::LeftButton);
            QObject::disconnect(c);
        };
    };
    // The transfer stopped at the next block (134, no execute), or ran to its end.
    auto transferCheck = [](F& t, TMainForm& form, bool taken) {
        if (taken) {
            EXPECT_GE(t.DataFrames(), 10);
            EXPECT_LE(t.DataFrames(), 11) << "the transfer went on after Cancel";
            EXPECT_EQ(t.Executes(), 0) << "execute sent after Cancel";
            EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T338... T483"));
        } else {
            EXPECT_EQ(t.DataFrames(), 256);
            EXPECT_EQ(t.Executes(), 1);
        }
        EXPECT_FALSE(form.FUpgrade);
        EXPECT_FALSE(form.ActionRunning());
    };
    auto opened = [](TMainForm& form) {
        form.Traffic().MenuItem()->trigger();
        return form.Traffic().Monitor();
    };

    const ControlCase cases[] = {
        {"firmware Cancel", Input::Click, true,
         transfer([](TMainForm& f) -> QWidget* { return f.UserOptFMCancelBtn; }), transferCheck},
        {"firmware Cancel", Input::Space, true,
         transfer([](TMainForm& f) -> QWidget* { return f.UserOptFMCancelBtn; }), transferCheck},
        {"firmware Cancel", Input::QueuedSpace, true,
         transfer([](TMainForm& f) -> QWidget* { return f.UserOptFMCancelBtn; }), transferCheck},
        {"firmware Cancel", Input::QueuedClick, true,
         transfer([](TMainForm& f) -> QWidget* { return f.UserOptFMCancelBtn; }), transferCheck},
        {"user ID", Input::TypeB, false,
         transfer([](TMainForm& f) -> QWidget* { return f.UserOptIDEdit; }), transferCheck,
         [](TMainForm& f) { return QVariant(f.UserOptIDEdit->text()); }},
        {"high alarm spin edit", Input::Up, false,
         transfer([](TMainForm& f) -> QWidget* { return f.UserOptHighAlarmSpin; }), transferCheck,
         [](TMainForm& f) { return QVariant(f.UserOptHighAlarmSpin->Value()); }},
        {"hide bump LED check box", Input::Click, false,
         transfer([](TMainForm& f) -> QWidget* { return f.UserOptHideBumpLEDCheck; }),
         transferCheck,
         [](TMainForm& f) { return QVariant(f.UserOptHideBumpLEDCheck->isChecked()); }},
        {"traffic monitor Pause", Input::Click, true,
         transfer([=](TMainForm& f) -> QWidget* { return opened(f)->PauseBtn; }),
         [=](F& t, TMainForm& form, bool) {
             transferCheck(t, form, false);
             EXPECT_TRUE(form.Traffic().Monitor()->PauseBtn->isChecked());
         }},
        {"traffic monitor filter", Input::TypeB, true,
         transfer([=](TMainForm& f) -> QWidget* { return opened(f)->FilterEdit; }),
         [=](F& t, TMainForm& form, bool) {
             transferCheck(t, form, false);
             EXPECT_EQ(form.Traffic().Monitor()->FilterEdit->text(), QStringLiteral("b"));
         }},
    };
    // The data-log read; the input comes after three page pairs.
    auto dataLogRead = [](F& t, TMainForm& form, const Press_& press) {
        t.Det.setDataFlash(sim::generatedDataLog(1500), 0);
        form.DataLog().MenuItem()->trigger();
        TDataLogViewer* viewer = form.DataLog().Viewer();
        ASSERT_NE(viewer, nullptr);
        auto inner = form.Link().OnRead;
        int reads = 0;
        form.Link().OnRead = [&, inner](const QDateTime& when, const QString& line) {
            if (inner) inner(when, line);
            if (line.startsWith(QStringLiteral("[SEND] 80")) && ++reads == 6)
                press(viewer->CancelBtn);
        };
        QTest::mouseClick(viewer->ReadBtn, Qt::LeftButton);
        form.Link().OnRead = inner;
    };
    auto dataLogCheck = [](F&, TMainForm& form, bool) {
        TDataLogViewer* viewer = form.DataLog().Viewer();
        EXPECT_EQ(viewer->LastRead().outcome, DataLogRead::Cancelled);
        const int rows = viewer->Table->model()->rowCount();
        EXPECT_GE(rows, 3 * 24) << "the records read before are kept";
        EXPECT_LE(rows, 4 * 24) << "the read went on after Cancel";
        EXPECT_FALSE(form.ActionRunning());
        viewer->close();
    };
    // A gas reading run of the window the menu opens; the input comes after two samples.
    // `awaited`: the frame the input sends; empty when it ends the run.
    auto gasRun = [](QPushButton* TGasLogDlg::*control, std::string awaited) {
        return [control, awaited](F& t, TMainForm& form, const Press_& press) {
            t.Dialogs.files.clear();
            t.Dialogs.files.push_back(std::nullopt); // no log
            const bool seen = t.WithModal<TGasLogDlg>(
                [&] { form.MainMenuFuncGasReadingMenu->trigger(); },
                [&](TGasLogDlg& w) {
                    w.Timings.interval = 40ms;
                    w.Timings.linkStep = 30ms;
                    QTest::mouseClick(w.StartBtn, Qt::LeftButton);
                    ASSERT_TRUE(
                        QTest::qWaitFor([&] { return w.Run() && w.Run()->Samples() >= 2; }, 10000));
                    t.Det.clearFrames();
                    press(w.*control);
                    t.EndedByPress = QTest::qWaitFor(
                                         [&] {
                                             const auto f = t.Frames();
                                             return awaited.empty() ? !w.Running()
                                                                    : std::find(f.begin(), f.end(),
                                                                                awaited) != f.end();
                                         },
                                         5000) &&
                                     awaited.empty();
                    t.AfterPress = t.Frames();
                    if (w.Running()) {
                        QTest::mouseClick(w.StopBtn, Qt::LeftButton);
                        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Running(); }, 10000));
                    }
                });
            ASSERT_TRUE(seen);
        };
    };
    // A calibration started in the window of the main window's calibration button (the main
    // window's action runs meanwhile); the input comes while the detector calibrates.
    auto calibration = [](QPushButton* TSensorCalDlg::*control) {
        return [control](F& t, TMainForm& form, const Press_& press) {
            t.Det.setCalibrationTimeMs(100000);
            const bool seen = t.WithModal<TSensorCalDlg>(
                [&] { QTest::mouseClick(form.UserOptCalBtn, Qt::LeftButton); },
                [&](TSensorCalDlg& w) {
                    QTest::mouseClick(w.CalBtn, Qt::LeftButton);
                    ASSERT_TRUE(w.Sequence()->Active());
                    ASSERT_TRUE(form.ActionRunning());
                    QTest::qWait(100);
                    t.Det.clearFrames();
                    press(w.*control);
                    t.EndedByPress =
                        QTest::qWaitFor([&] { return !w.Sequence()->Active(); }, 10000);
                    t.AfterPress = t.Frames();
                    if (w.Sequence()->Active()) {
                        QTest::mouseClick(w.CloseBtn, Qt::LeftButton);
                        EXPECT_TRUE(
                            QTest::qWaitFor([&] { return !w.Sequence()->Active(); }, 10000));
                    }
                });
            ASSERT_TRUE(seen);
        };
    };
    auto calibrationCheck = [](F& t, TMainForm& form, bool) {
        EXPECT_TRUE(t.EndedByPress);
        EXPECT_EQ(std::count(t.AfterPress.begin(), t.AfterPress.end(), "43 00 41"), 1);
        EXPECT_FALSE(form.ActionRunning());
    };
    // Bench mode on the window's link; the input comes while a detector's steps run.
    auto bench = [](F& t, TMainForm& form, const Press_& press) {
        const QString folder = testsupport::freshTempDir();
        QFile profile(folder + QStringLiteral("/bench.ini"));
        ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
        profile.write("[PROFILE]\nhighAlarm=25.0\nlowAlarm=12.5\nuserId=BENCH1\n");
        profile.close();
        // Slow replies keep the detector's steps running long enough.
        t.Det.setFault(0x5F, {sim::FaultKind::Delay, -1, 60, {}});
        t.Det.setFault(0x50, {sim::FaultKind::Delay, -1, 60, {}});
        const bool seen = t.WithModal<TBenchModeDlg>(
            [&] { form.Bench().MenuItem()->trigger(); },
            [&](TBenchModeDlg& dlg) {
                BenchTimings timings;
                timings.attemptSeconds = 0.2f;
                timings.pause = 10ms;
                timings.removalPause = 10ms;
                dlg.Timings = timings;
                ASSERT_TRUE(dlg.LoadProfileFile(profile.fileName()));
                dlg.SummaryEdit->setText(folder + QStringLiteral("/summary.csv"));
                QTest::mouseClick(dlg.StartBtn, Qt::LeftButton);
                ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.Run() && dlg.Run()->Busy(); }, 10000));
                press(dlg.StopBtn);
                t.EndedByPress = QTest::qWaitFor([&] { return !dlg.Running(); }, 15000);
                t.BenchDone = dlg.Run()->DoneCount();
            });
        t.Det.clearFaults();
        ASSERT_TRUE(seen);
    };

    const ControlCase others[] = {
        {"data-log Cancel", Input::Click, true, dataLogRead, dataLogCheck},
        {"data-log Cancel", Input::Space, true, dataLogRead, dataLogCheck},
        {"gas reading Stop", Input::Click, true, gasRun(&TGasLogDlg::StopBtn, ""),
         [](F& t, TMainForm&, bool) {
             EXPECT_TRUE(t.EndedByPress);
             ASSERT_FALSE(t.AfterPress.empty());
             EXPECT_EQ(t.AfterPress.back(), "E3 00 A1");
         }},
        {"gas reading Zero", Input::Click, true, gasRun(&TGasLogDlg::CalZeroBtn, "40 00 42"),
         [](F& t, TMainForm&, bool) {
             EXPECT_EQ(std::count(t.AfterPress.begin(), t.AfterPress.end(), "40 00 42"), 1);
         }},
        {"gas reading Span", Input::Space, true, gasRun(&TGasLogDlg::CalSpanBtn, "41 00 43"),
         [](F& t, TMainForm&, bool) {
             EXPECT_EQ(std::count(t.AfterPress.begin(), t.AfterPress.end(), "41 00 43"), 1);
         }},
        {"gas reading Calibration", Input::Click, true, gasRun(&TGasLogDlg::CalCalBtn, "42 00 40"),
         [](F& t, TMainForm&, bool) {
             EXPECT_EQ(std::count(t.AfterPress.begin(), t.AfterPress.end(), "42 00 40"), 1);
         }},
        {"gas reading Cancel", Input::Click, true, gasRun(&TGasLogDlg::CalAbortBtn, "43 00 41"),
         [](F& t, TMainForm&, bool) {
             EXPECT_EQ(std::count(t.AfterPress.begin(), t.AfterPress.end(), "43 00 41"), 1);
         }},
        {"gas reading Clear Peak", Input::Click, true,
         gasRun(&TGasLogDlg::ClearPeakBtn, "44 00 46"),
         [](F& t, TMainForm&, bool) {
             EXPECT_EQ(std::count(t.AfterPress.begin(), t.AfterPress.end(), "44 00 46"), 1);
         }},
        {"gas reading Clear Peak", Input::Space, true,
         gasRun(&TGasLogDlg::ClearPeakBtn, "44 00 46"),
         [](F& t, TMainForm&, bool) {
             EXPECT_EQ(std::count(t.AfterPress.begin(), t.AfterPress.end(), "44 00 46"), 1);
         }},
        {"calibration Cancel", Input::Click, true, calibration(&TSensorCalDlg::CalAbortBtn),
         calibrationCheck},
        {"calibration Cancel", Input::Space, true, calibration(&TSensorCalDlg::CalAbortBtn),
         calibrationCheck},
        {"calibration Close (abort, then close)", Input::Click, true,
         calibration(&TSensorCalDlg::CloseBtn), calibrationCheck},
        {"bench mode Stop", Input::Click, true, bench,
         [](F& t, TMainForm&, bool) {
             EXPECT_TRUE(t.EndedByPress);
             EXPECT_EQ(t.BenchDone, 1) << "bench mode ends after the current detector";
         }},
    };
    std::vector<const ControlCase*> all;
    for (const ControlCase& c : cases)
        all.push_back(&c);
    for (const ControlCase& c : others)
        all.push_back(&c);

    for (const ControlCase* pc : all) {
        const ControlCase& c = *pc;
        EndedByPress = false;
        AfterPress.clear();
        BenchDone = -1;
        Det.clearFaults();
        SCOPED_TRACE(std::string(c.name) + ", " + InputName(c.input) +
                     (c.taken ? ": taken" : ": refused"));
        Form.reset();
        Dialogs.calls.clear();
        TMainForm& form = Shown();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        const QVariant before = c.value ? c.value(form) : QVariant();
        bool pressed = false;
        c.run(*this, form, [&](QWidget* control) {
            ASSERT_NE(control, nullptr);
            ASSERT_TRUE(control->isEnabled());
            pressed = true;
            Press(control, c.input);
        });
        ASSERT_TRUE(pressed) << "the action never reached the moment of the input";
        // What still waits in the queue is handled now.
        for (int i = 0; i < 5; ++i)
            QTest::qWait(20);
        c.check(*this, form, c.taken);
        if (c.value && !c.taken) {
            EXPECT_EQ(c.value(form), before);
        }
        if (form.Traffic().Monitor()) form.Traffic().Monitor()->close();
    }
}
// The close box of the calibration window while its preparation waits on the link (a slow
// handshake) is refused, as during a sequence: the window stays and the sequence starts. When
// the window is ended anyway in the middle of the sequence (the program ends), the detector
// gets the abort and the session end, and is not calibrating afterwards.
TEST_F(ControlsDuringAnAction, CalibrationWindowClosedDuringItsPreparation) {
    TMainForm& form = Shown();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    Det.setCalibrationTimeMs(100000);
    bool closeDelivered = false, stayed = false, running = false;
    const bool seen = WithModal<TSensorCalDlg>(
        [&] { QTest::mouseClick(form.UserOptCalBtn, Qt::LeftButton); },
        [&](TSensorCalDlg& w) {
            Det.clearFrames();
            Det.setFault(0xE2, {sim::FaultKind::Delay, 1, 1000, {}});
            // The close box, delivered by the window system while the handshake waits.
            QTimer::singleShot(100, &w, [&] {
                closeDelivered = w.Sequence()->Preparing();
                QWindowSystemInterface::handleCloseEvent<
                    QWindowSystemInterface::SynchronousDelivery>(w.windowHandle());
                closeDelivered = closeDelivered && w.Sequence()->Preparing();
            });
            QTest::mouseClick(w.CalBtn, Qt::LeftButton);
            stayed = w.isVisible();
            QTest::qWait(100);
            running = w.isVisible() && w.Sequence()->Active();
            // The program ends now: the window goes with the sequence running.
        });
    ASSERT_TRUE(seen);
    EXPECT_TRUE(closeDelivered) << "the close box came after the preparation";
    EXPECT_TRUE(stayed);
    EXPECT_TRUE(running);
    const std::vector<std::string> frames = Frames();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "42 00 40"), 1);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(frames.end() - 2, frames.end()),
              (std::vector<std::string>{"43 00 41", "E3 00 A1"}));
    EXPECT_FALSE(form.ActionRunning());
    EXPECT_TRUE(form.UserOptCalBtn->isEnabled());

    // The detector is not calibrating any more.
    ASSERT_EQ(form.Link().OpenUSB(0, 2.0f), 0);
    RSensorLog sensor{};
    ASSERT_EQ(form.Link().RequireSensor(sensor, 0), 0);
    form.Link().CloseUSB(0);
    EXPECT_EQ(sensor.mStatus & 0x80, 0);
}
#else
TEST(MainInput, DoubleClickOnReadDeviceReadsOnce) {
    GTEST_SKIP() << "Qt's platform interface headers (qt6-base-private-dev) are not installed";
}
#endif

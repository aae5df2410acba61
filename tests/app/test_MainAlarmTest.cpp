// Function > Alarm Test against the virtual detector: every way out of a run (a verdict,
// Cancel, Close, the close box, Escape, a link failure with reconnect, the window destroyed,
// Ctrl+C and SIGTERM in sgdtool) ends with simulation off as the last simulation frame the
// detector took; Cancel takes real clicks while the main window's action bracket holds; a
// detector gone for good leaves the red line; and a picture of the window asking its
// question.
#include "AlarmTestDlg.h"
#include "AlarmTestEntry.h"
#include "DeviceWindowFixture.h"
#include "QtDialogs.h"
#include "RuleChecksum.h"
#include "ShippedLanguage.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <csignal>

using namespace std::chrono_literals;

namespace {

using MainAlarmTest = DeviceWindowFixture;

// A reading of 16.5 without an alarm bit: a detector that does not raise its alarm, so a
// run keeps watching while the test acts on it.
sim::Fault NoAlarmReading() {
    // The last byte is appended as ruleChecksum of the bytes before it, so the virtual detector
    // sends a frame whose checksum holds; change any byte above and the checksum follows on its
    // own.
    std::vector<uint8_t> reply = {0x20, 0xA5, 0x00, 0x33, 0x03, 0x01, 0x00};
    reply.push_back(testsupport::ruleChecksum(reply));
    // Returned as a Reply fault; each caller installs it on 0x20, the reading request, so every
    // reading of a run reports the non-alarming value until clearFaults removes it.
    return {sim::FaultKind::Reply, -1, 0, reply};
}

// The loop in EveryWayOutEndsWithSimulationOff takes one branch per value: CtrlC and Sigterm run
// the command-line tool, Destroyed deletes a window it built itself, and all the others drive the
// modal window the menu opens.
enum class Way {
    Verdict,
    Cancel,
    CloseButton,
    CloseBox,
    Escape,
    LinkFailure,
    Destroyed,
    CtrlC,
    Sigterm
};

// Pairs a way with the text SCOPED_TRACE prints, so a failing expectation names its case.
struct WayOut {
    const char* name;
    Way way;
};

} // namespace

TEST_F(MainAlarmTest, EveryWayOutEndsWithSimulationOff) {
    const WayOut ways[] = {
        {"verdict", Way::Verdict},
        {"Cancel clicked", Way::Cancel},
        {"Close clicked", Way::CloseButton},
        {"close box", Way::CloseBox},
        {"Escape", Way::Escape},
        {"link failure, reconnect", Way::LinkFailure},
        {"window destroyed", Way::Destroyed},
        {"sgdtool Ctrl+C", Way::CtrlC},
        {"sgdtool SIGTERM", Way::Sigterm},
    };
    TMainForm& form = Shown();
    FactoryMode = 2;
    for (const WayOut& w : ways) {
        SCOPED_TRACE(w.name);
        // Faults left by the previous case are cleared, and the frame count is taken before the
        // run, so the checks after the branches look only at the simulation frames this case
        // produced, from index before on.
        Det.clearFaults();
        const size_t before = Det.simulationFrames().size();
        // Every case but Verdict needs a run that keeps watching; Verdict instead queues a true
        // answer for the window's question in the scripted Dialogs, so that run ends on its own
        // verdict.
        if (w.way != Way::Verdict) Det.setFault(0x20, NoAlarmReading());
        if (w.way == Way::Verdict) Dialogs.questions.push_back(true);

        // sgdtool runs as its own process on the detector's slave port, with fresh config and data
        // folders so that no settings from the user or an earlier case reach it; 600 seconds keeps
        // the run going far longer than the test waits.
        if (w.way == Way::CtrlC || w.way == Way::Sigterm) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), testsupport::freshTempDir());
            env.insert(QStringLiteral("XDG_DATA_HOME"), testsupport::freshTempDir());
            p.setProcessEnvironment(env);
            p.setWorkingDirectory(QStringLiteral(SGD_SOURCE_DIR));
            p.start(QStringLiteral(SGDTOOL_PATH),
                    {QStringLiteral("--port"), QString::fromStdString(Det.slavePath()),
                     QStringLiteral("alarm-test"), QStringLiteral("--seconds"),
                     QStringLiteral("600")});
            ASSERT_TRUE(p.waitForStarted());
            QByteArray out;
            // The first reading: simulation is on.
            while (!out.contains("t=") && p.waitForReadyRead(30000))
                out += p.readAllStandardOutput();
            // Each read waits at most 30 s; "t=" in the output marks the first reading, by which
            // time the detector must report simulation on.
            ASSERT_TRUE(out.contains("t=")) << out.toStdString();
            EXPECT_TRUE(Det.simulationOn());
            ::kill(static_cast<pid_t>(p.processId()), w.way == Way::CtrlC ? SIGINT : SIGTERM);
            ASSERT_TRUE(p.waitForFinished(60000));
            out += p.readAllStandardOutput();
            // An interrupted run exits non-zero, reports ended=interrupt and simulation=off, and
            // never alarm=HIGH, since the reading carries no alarm bit.
            EXPECT_NE(p.exitCode(), 0);
            EXPECT_TRUE(out.contains("ended=interrupt")) << out.toStdString();
            EXPECT_TRUE(out.contains("simulation=off")) << out.toStdString();
            EXPECT_FALSE(out.contains("alarm=HIGH")) << out.toStdString();
        } else if (w.way == Way::Destroyed) {
            // Built directly and shown without exec, so the window is not modal and the test can
            // delete it mid-run; the frame checks after the branches prove the delete still sent
            // off.
            auto* dlg = new TAlarmTestDlg(form.Link(), Dialogs);
            dlg->show();
            QTest::mouseClick(dlg->StartBtn, Qt::LeftButton);
            // Deletion waits until the detector reports simulation on, so it cannot happen before
            // the first simulation frame.
            ASSERT_TRUE(QTest::qWaitFor([&] { return Det.simulationOn(); }, 30000));
            ASSERT_TRUE(dlg->Test().Running());
            delete dlg; // the program quits with the run going
        } else {
            bool closed = false;
            // trigger() opens the window modally and returns only after it closes, so the steps
            // that drive it are queued on a zero timer and run inside its modal loop; closed
            // carries the result out to the check after trigger.
            QTimer::singleShot(0, [&] {
                auto* dlg = qobject_cast<TAlarmTestDlg*>(QApplication::activeModalWidget());
                ASSERT_NE(dlg, nullptr);
                // The main window's action bracket holds while the window is open.
                EXPECT_TRUE(form.ActionRunning());
                QTest::mouseClick(dlg->StartBtn, Qt::LeftButton);
                // The run must have left Idle before faults are set or buttons clicked, so they
                // act on a running test.
                ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->Test().Stage() != AlarmStage::Idle; },
                                            30000));
                if (w.way == Way::LinkFailure) {
                    // The next reading goes unanswered, and so does the first try of off.
                    Det.setFault(0x20, {sim::FaultKind::Silence, 1, 0, {}});
                    Det.setFault(0xF1, {sim::FaultKind::Silence, 1, 0, {}});
                } else if (w.way != Way::Verdict) {
                    // 16.5 on the reading label proves a reading from NoAlarmReading arrived, so
                    // the way out is taken while the run watches, and Cancel must be enabled then.
                    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->ReadingLabel->text() == "16.5"; },
                                                30000));
                    EXPECT_TRUE(dlg->CancelBtn->isEnabled());
                    switch (w.way) {
                    case Way::Cancel:
                        QTest::mouseClick(dlg->CancelBtn, Qt::LeftButton);
                        break;
                    case Way::CloseButton:
                        QTest::mouseClick(dlg->CloseBtn, Qt::LeftButton);
                        break;
                    case Way::CloseBox:
                        // close() takes the same path as the title bar's close box.
                        dlg->close();
                        break;
                    case Way::Escape:
                        QTest::keyClick(dlg, Qt::Key_Escape);
                        break;
                    default:
                        break;
                    }
                }
                // The three closing ways leave the window hidden, so they are checked apart and
                // return early; a verdict, Cancel and a link failure leave it open with labels to
                // check.
                const bool closes =
                    w.way == Way::CloseButton || w.way == Way::CloseBox || w.way == Way::Escape;
                // QPointer turns null if the window is deleted, so the wait never touches a freed
                // window; the wait ends when the window is gone, hidden, or its run has stopped,
                // after at most 60 s.
                QPointer<TAlarmTestDlg> alive(dlg);
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] { return !alive || !alive->isVisible() || !alive->Test().Running(); },
                    60000));
                if (closes) {
                    ASSERT_TRUE(
                        QTest::qWaitFor([&] { return !alive || !alive->isVisible(); }, 10000));
                    // The window lives until its modal loop ends, after this handler.
                    EXPECT_EQ(dlg->Test().Outcome().end, AlarmEnd::Close);
                    closed = true;
                    // The return, like any failed ASSERT inside this lambda, leaves only the
                    // lambda, which is why closed is checked again after trigger.
                    return;
                }
                // LinkFailure is the only way besides Verdict and Cancel that reaches this line,
                // so it takes the last arm.
                const AlarmEnd expected = w.way == Way::Verdict  ? AlarmEnd::Verdict
                                          : w.way == Way::Cancel ? AlarmEnd::Cancel
                                                                 : AlarmEnd::LinkFailure;
                EXPECT_EQ(dlg->Test().Outcome().end, expected);
                EXPECT_FALSE(dlg->Test().Running());
                // Off must be confirmed for all three; in the link failure the first off goes
                // unanswered and a later try is heard.
                EXPECT_TRUE(dlg->Test().Outcome().offConfirmed);
                EXPECT_EQ(dlg->ResultLabel->text(), w.way == Way::Verdict ? T(162) : T(163));
                if (w.way == Way::LinkFailure) {
                    EXPECT_EQ(dlg->Test().Outcome().end, AlarmEnd::LinkFailure);
                    EXPECT_TRUE(dlg->StateLabel->text().endsWith(T(168)));
                }
                // closed is true only if the Close click really hid the window.
                QTest::mouseClick(dlg->CloseBtn, Qt::LeftButton);
                closed = !dlg->isVisible();
            });
            form.AlarmTest().MenuItem()->trigger();
            EXPECT_TRUE(closed);
            EXPECT_FALSE(form.ActionRunning());
        }

        // What the detector took: on first, off last, and nothing simulating.
        const std::vector<sim::SimulationFrame> f = Det.simulationFrames();
        // More than two new frames means the first and the last are distinct; the first must carry
        // index 1 and the last index 3 with value 0, whichever way the run ended.
        ASSERT_GT(f.size(), before + 2);
        EXPECT_EQ(f[before].index, 1);
        EXPECT_EQ(f.back().index, 3);
        EXPECT_EQ(f.back().value, 0);
        EXPECT_FALSE(Det.simulationOn());
    }
}

TEST_F(MainAlarmTest, DetectorGoneForGoodShowsTheRedLine) {
    TMainForm& form = Shown();
    // The off retry and pause and the connect timeout are shortened so that a detector that never
    // answers ends the run well inside the 60 s wait below.
    AlarmTestTimings t;
    t.offRetry = 500ms;
    t.offPause = 50ms;
    t.connectTimeout = 0.1f;
    Det.setFault(0x20, NoAlarmReading());
    // Built with no parent and the shortened timings instead of through the menu.
    TAlarmTestDlg dlg(form.Link(), Dialogs, nullptr, t);
    dlg.show();
    QTest::mouseClick(dlg.StartBtn, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.ReadingLabel->text() == "16.5"; }, 30000));
    // The detector is taken off the cradle while it simulates: nothing it is sent is heard.
    Det.takeAway();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.Test().Running(); }, 60000));
    // Off was never confirmed, so the outcome says the detector may still simulate, the state line
    // shows T(161) in pure red, and the detector indeed still has simulation on.
    EXPECT_TRUE(dlg.Test().Outcome().MayStillSimulate());
    EXPECT_EQ(dlg.StateLabel->text(), T(161));
    EXPECT_EQ(dlg.StateLabel->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(dlg.ResultLabel->text(), T(163));
    EXPECT_TRUE(Det.simulationOn());
}

TEST_F(MainAlarmTest, ItemIsInTheFunctionMenuAndOffWhileAnActionRuns) {
    TMainForm& form = Create();
    EXPECT_TRUE(form.MainMenuFuncMenu->actions().contains(form.AlarmTest().MenuItem()));
    // BeginAction must succeed when nothing runs; while it holds, the menu item is disabled, and
    // EndAction enables it again.
    ASSERT_TRUE(form.BeginAction());
    EXPECT_FALSE(form.AlarmTest().MenuItem()->isEnabled());
    form.EndAction();
    EXPECT_TRUE(form.AlarmTest().MenuItem()->isEnabled());
}

TEST_F(MainAlarmTest, PictureOfTheQuestion) {
    TMainForm& form = Create();
    form.show();
    ASSERT_TRUE(UseShippedLanguage(QStringLiteral("ENGLISH")));
    // Real message boxes instead of the scripted Dialogs, so the question appears as a QMessageBox
    // that can be grabbed and clicked.
    TQtDialogs boxes;
    TAlarmTestDlg dlg(form.Link(), boxes);
    dlg.show();
    bool asked = false;
    const QString folder = QStringLiteral("/work/wt/shots");
    // mkpath creates the folder if it is missing, so the saves below have somewhere to go.
    QDir().mkpath(folder);
    // When the question's box is up: the window and the box, then Yes.
    std::function<void()> look = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            // Until the box is the active modal widget, look posts itself again after 20 ms; it
            // captures itself by reference so every timer runs the same function.
            QTimer::singleShot(20, look);
            return;
        }
        asked = true;
        EXPECT_EQ(box->text(), LangText(159));
        EXPECT_EQ(dlg.Test().Stage(), AlarmStage::Asking);
        dlg.grab().save(folder + QStringLiteral("/alarm-test-asking.png"));
        box->grab().save(folder + QStringLiteral("/alarm-test-question.png"));
        // Yes answers the question, which makes the run pass, as checked below.
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    };
    // The polling is queued before Start is clicked, since the click may open the box modally and
    // not return until it is answered.
    QTimer::singleShot(20, look);
    QTest::mouseClick(dlg.StartBtn, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked && !dlg.Test().Running(); }, 60000));
    EXPECT_TRUE(dlg.Test().Outcome().Passed());
    dlg.grab().save(folder + QStringLiteral("/alarm-test-passed.png"));
    EXPECT_EQ(dlg.ResultLabel->text(), LangText(162));
}

TEST_F(MainAlarmTest, RefusedValueAndFailedStartSimulateNothing) {
    TMainForm& form = Shown();
    const struct {
        const char* name;
        const char* typed; // into the value field; empty: automatic
        uint8_t pid;
        QString line;
    } cases[] = {
        {"value at the high alarm", "15.0", 1, T(167)},
        {"another product", "", 2, T(171)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto id = Det.identity();
        id.pid = c.pid;
        Det.setIdentity(id);
        TAlarmTestDlg dlg(form.Link(), Dialogs);
        dlg.show();
        // An empty typed text leaves the value field at its automatic value; otherwise Ctrl+A
        // selects the field's text so the typed characters replace it.
        if (*c.typed) {
            dlg.ValueSpin->setFocus();
            QTest::keyClick(dlg.ValueSpin, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(dlg.ValueSpin, QString::fromLatin1(c.typed));
        }
        // The refusal comes at Start: no run begins, the state line starts with the case's text in
        // red, the result stays empty, Start stays enabled and Cancel does not.
        QTest::mouseClick(dlg.StartBtn, Qt::LeftButton);
        EXPECT_FALSE(dlg.Test().Running());
        EXPECT_TRUE(dlg.StateLabel->text().startsWith(c.line))
            << dlg.StateLabel->text().toStdString();
        EXPECT_EQ(dlg.StateLabel->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        EXPECT_TRUE(dlg.ResultLabel->text().isEmpty());
        EXPECT_TRUE(dlg.StartBtn->isEnabled());
        EXPECT_FALSE(dlg.CancelBtn->isEnabled());
    }
    // After both cases the detector has recorded no simulation frame at all.
    EXPECT_TRUE(Det.simulationFrames().empty());
}

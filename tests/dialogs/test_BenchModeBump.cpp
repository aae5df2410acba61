// The bump test check box of the bench mode window: ticked with a click, each detector gets a
// bump test after its profile, stored in the detector and in bumptests.csv.
#include "BenchModeDlg.h"
#include "CalDialogFixture.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

using namespace std::chrono_literals;

TEST_F(CalDialogFixture, BenchModeBumpCheckAddsABumpTestToEachDetector) {
    const QString folder = testsupport::freshTempDir();
    const QString profile = folder + QStringLiteral("/bench.ini");
    QFile f(profile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[PROFILE]\nuserId=BENCH1\n");
    f.close();
    // No gas at the first reading, the alarm at the second, gone at the third.
    Det.queueReadings(0, {{0, 819, 1, 0}, {250, 3000, 1, 0x04}, {0, 819, 1, 0}});

    TBenchModeDlg dlg(Link, Dialogs);
    BenchTimings t;
    t.attemptSeconds = 0.2f;
    t.pause = 10ms;
    t.removalPause = 10ms;
    dlg.Timings = t;
    dlg.BumpTimings.period = 40ms;
    dlg.BumpTimings.limit = 2000ms;
    dlg.BumpTimings.clearLimit = 2000ms;
    ASSERT_TRUE(dlg.LoadProfileFile(profile));
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(dlg.BumpCheck->text(), T(132));
    EXPECT_FALSE(dlg.BumpCheck->isChecked());
    // On the box itself: the check box spans the window's width.
    QTest::mouseClick(dlg.BumpCheck, Qt::LeftButton, {}, QPoint(8, dlg.BumpCheck->height() / 2));
    ASSERT_TRUE(dlg.BumpCheck->isChecked());
    QTest::mouseClick(dlg.StartBtn, Qt::LeftButton);
    EXPECT_FALSE(dlg.BumpCheck->isEnabled()) << "settings are off during the run";
    ASSERT_TRUE(WaitFor([&] { return dlg.Run() && dlg.Run()->LastResult().has_value(); }));
    const BenchResult r = *dlg.Run()->LastResult();
    EXPECT_TRUE(r.done) << r.reason.toStdString();
    EXPECT_EQ(r.profile.outcome, BenchOutcome::Done);
    EXPECT_EQ(r.bump.outcome, BenchOutcome::Done);
    EXPECT_EQ(Count("46 00 44"), 1);
    EXPECT_TRUE(testsupport::readFile(DataHome + QStringLiteral("/TARVISK/bumptests.csv"))
                    .contains(",PASS,alarm,"));
    QTest::mouseClick(dlg.StopBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !dlg.Run() || !dlg.Run()->Running(); }));
}

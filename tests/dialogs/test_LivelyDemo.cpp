// The gas reading window against the lively demonstration detector, its time running 20
// times as fast: after two minutes of the detector's time the chart holds the first gas
// event, which crossed the low and the high alarm and decayed. With KESTRA_SHOTS set to a
// folder the picture is saved there.

#include "DetectorPort.h"
#include "FakeDialogs.h"
#include "GasLogs.h"
#include "Settings.h"
#include "ShippedLanguage.h"
#include "StUtils.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QDir>
#include <QLineSeries>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(LivelyDemo, GasReadingAfterTwoMinutesShowsAnEvent) {
    DetectorPort port;
    ASSERT_TRUE(port.started);
    LastComPort = 0;
    SetUserLocale(QLocale::c());
    SetDataFolder(testsupport::freshTempDir() + QStringLiteral("/config"));
    ASSERT_TRUE(UseShippedLanguage(QStringLiteral("ENGLISH")));
    constexpr double kSpeed = 20;
    port.det.setLively(1, kSpeed);

    TComSGD link;
    TFakeDialogs dialogs;
    dialogs.files.push_back(std::nullopt); // no log file
    TGasLogDlg w(link, dialogs);
    // One sample a second of the detector's time; the chart shows its whole run.
    w.Timings.interval = 50ms;
    w.Timings.linkStep = 40ms;
    w.Timings.displayTime = 130.0 / kSpeed;
    w.Prepare(3);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTest::mouseClick(w.StartBtn, Qt::LeftButton);
    bool sawHigh = false, sawLowOnly = false;
    const bool ran = QTest::qWaitFor(
        [&] {
            const bool low = w.SensorAlarmCheck[2]->isChecked();
            const bool high = w.SensorAlarmCheck[3]->isChecked();
            sawHigh |= low && high;
            sawLowOnly |= low && !high;
            const int n = w.SensorSeries->count();
            return n > 0 && w.SensorSeries->at(n - 1).x() >= 120.0 / kSpeed;
        },
        60000);
    ASSERT_TRUE(ran);
    // The chart: quiet at first, the event over the high level (15.0), quiet again.
    double top = -1e9, first = 1e9;
    for (int i = 0; i < w.SensorSeries->count(); ++i) {
        const QPointF p = w.SensorSeries->at(i);
        top = std::max(top, p.y());
        if (p.x() < 30.0 / kSpeed) first = std::min(first, std::abs(p.y()));
    }
    EXPECT_GE(w.SensorSeries->count(), 60);
    EXPECT_GE(top, 15.0);
    EXPECT_LE(first, 0.2);
    EXPECT_TRUE(sawHigh);
    EXPECT_TRUE(sawLowOnly);
    const QString folder = qEnvironmentVariable("KESTRA_SHOTS");
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        EXPECT_TRUE(w.grab().save(folder + QStringLiteral("/demo-gasreading.png")));
    }
    QTest::mouseClick(w.StopBtn, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Running(); }, 10000));
}

// Bench mode over four virtual cradles at once, paced at the wire's speed, with detectors
// placed and taken away at random (seeded) moments by a hand per cradle: every detector is
// done exactly once while it stays, its summary row is whole, the fleet history holds it;
// a cradle unplugged part-way leaves the others working; the count limit and Stop end every
// worker after its current detector.
#include "BenchCradles.h"
#include "DetectorOptions.h"
#include "FleetStore.h"
#include "StUtils.h"
#include "StrictCsv.h"
#include "TestSupport.h"
#include "USBtoUART.h"

#include <QDir>
#include <QFile>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <random>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr int kCradles = 4;

BenchTimings quick() {
    BenchTimings t;
    t.attemptSeconds = 0.2f;
    t.pause = 20ms;
    t.removalPause = 20ms;
    return t;
}

std::string serialOf(int cradle, int n) {
    char s[24];
    std::snprintf(s, sizeof s, "KS%02d%06d", cradle + 1, n);
    return s;
}

class BenchCradlesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SensorTypes = BuiltInSensorTypes();
        SetUserLocale(QLocale::c());
        for (int n = 1; n <= 600; ++n)
            SetLangText(n, QStringLiteral("T%1").arg(n));
        folder = testsupport::freshTempDir();
        QDir(folder).mkpath(QStringLiteral("events"));
        ResetUSBPorts();
        QDir(folder).mkpath(QStringLiteral("sys/class/tty"));
        SetSysfsRoot(folder + QStringLiteral("/sys")); // no real bridge takes part
        for (int i = 0; i < kCradles; ++i) {
            sim::Options o = detectorOptions(serialOf(i, 0));
            o.paced = true;
            dets.push_back(std::make_unique<sim::VirtualDetector>(o));
            ASSERT_TRUE(dets.back()->start());
            dets.back()->takeAway(); // the cradles start empty
            // Each cradle is reached through a link of its own to the detector's terminal, so
            // that pulling its cable (removing the link) never frees a terminal number that
            // another program running beside the test could take and answer on.
            const QString path = folder + QStringLiteral("/cradle%1").arg(i + 1);
            ASSERT_TRUE(QFile::link(QString::fromStdString(dets.back()->slavePath()), path));
            cradles.push_back({QStringLiteral("cradle%1").arg(i + 1), path, QString()});
        }
        fleetUrl = QStringLiteral("sqlite:") + folder + QStringLiteral("/fleet.sqlite");
    }
    void TearDown() override {
        run.reset();
        for (auto& d : dets)
            d->stop();
        ResetUSBPorts();
    }

    BenchOptions options() const {
        BenchOptions o;
        o.applyProfile = true;
        o.profile.highAlarm = 25.0;
        o.profile.lowAlarm = 12.5;
        o.profile.userId = QStringLiteral("BENCH1");
        o.saveEventLog = true;
        o.eventLogFolder = folder + QStringLiteral("/events");
        o.summaryFile = folder + QStringLiteral("/summary.csv");
        o.record = true;
        return o;
    }
    void makeRun(BenchOptions o, std::vector<CradlePort> which = {}) {
        run =
            std::make_unique<BenchCradles>(which.empty() ? cradles : which, std::move(o), quick());
        const QString url = fleetUrl, spool = folder + QStringLiteral("/spool.sqlite");
        run->openFleet = [url, spool](QString& error) {
            return FleetStore::Open(url, error, spool);
        };
        run->result = [this](int cradle, const BenchResult& r) {
            const std::lock_guard<std::mutex> guard(lock);
            results.push_back({cradle, r});
            woken.notify_all();
        };
    }
    // Waits until `until` holds (under the lock); false after `limit`.
    bool waitFor(const std::function<bool()>& until, std::chrono::seconds limit = 60s) {
        std::unique_lock<std::mutex> guard(lock);
        return woken.wait_for(guard, limit, until);
    }
    int resultsFor(const QString& serial) {
        int n = 0;
        for (const auto& [cradle, r] : results)
            n += r.serial == serial;
        return n;
    }
    strictcsv::Rows summaryRows() const {
        QFile f(folder + QStringLiteral("/summary.csv"));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const strictcsv::Parsed p = strictcsv::parseStrict(f.readAll(), ',', "\n");
        EXPECT_EQ(p.error, "");
        return p.rows;
    }

    QString folder, fleetUrl;
    std::vector<std::unique_ptr<sim::VirtualDetector>> dets;
    std::vector<CradlePort> cradles;
    std::unique_ptr<BenchCradles> run;
    std::mutex lock;
    std::condition_variable woken;
    std::vector<std::pair<int, BenchResult>> results;
};

const std::vector<std::string> kHeader{"time",  "serial", "identity", "profile",       "event_log",
                                       "fleet", "result", "reason",   "event_log_file"};

TEST_F(BenchCradlesTest, FourCradlesEachDetectorDoneOnceWhileItStays) {
    constexpr int kPerCradle = 3;
    makeRun(options());
    ASSERT_EQ(run->Begin(), QString());

    // A hand per cradle: places a detector at a random moment, leaves it there a random while
    // after its result (several removal checks), takes it away, and so on.
    std::vector<std::thread> hands;
    std::atomic<bool> handFailed{false};
    for (int c = 0; c < kCradles; ++c) {
        hands.emplace_back([this, c, &handFailed] {
            std::mt19937 random(20261213u + unsigned(c));
            std::uniform_int_distribution<int> gap(0, 400), stay(0, 700);
            for (int n = 1; n <= kPerCradle && !handFailed; ++n) {
                std::this_thread::sleep_for(std::chrono::milliseconds(gap(random)));
                const std::string serial = serialOf(c, n);
                dets[size_t(c)]->place(detectorOptions(serial));
                const QString s = QString::fromStdString(serial);
                if (!waitFor([&] { return resultsFor(s) > 0; })) handFailed = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(stay(random)));
                dets[size_t(c)]->takeAway();
            }
        });
    }
    for (std::thread& h : hands)
        h.join();
    ASSERT_FALSE(handFailed) << "a detector on a cradle got no result";
    // Let the last detectors be seen taken away, then stop.
    std::this_thread::sleep_for(300ms);
    run->RequestStop();
    ASSERT_TRUE(run->Wait(30s));

    // Every detector exactly once, done, on the cradle it sat on.
    std::map<QString, int> seen;
    for (const auto& [cradle, r] : results) {
        ++seen[r.serial];
        EXPECT_TRUE(r.done) << r.serial.toStdString() << ": " << r.reason.toStdString();
        EXPECT_TRUE(r.serial.startsWith(QStringLiteral("KS%1").arg(cradle + 1, 2, 10, QChar('0'))))
            << r.serial.toStdString() << " on cradle " << cradle + 1;
    }
    EXPECT_EQ(seen.size(), size_t(kCradles * kPerCradle));
    for (const auto& [serial, n] : seen)
        EXPECT_EQ(n, 1) << serial.toStdString();
    EXPECT_EQ(run->DoneCount(), kCradles * kPerCradle);
    EXPECT_EQ(run->FailedCount(), 0);

    // The summary: the header once, then one whole row per detector.
    const strictcsv::Rows rows = summaryRows();
    ASSERT_EQ(rows.size(), size_t(1 + kCradles * kPerCradle));
    EXPECT_EQ(rows[0], kHeader);
    std::map<std::string, int> inSummary;
    for (size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), kHeader.size()) << "row " << i;
        ++inSummary[rows[i][1]];
        EXPECT_EQ(rows[i][6], "done");
        EXPECT_EQ(rows[i][5], "done"); // recorded in the fleet
    }
    for (const auto& [serial, n] : seen)
        EXPECT_EQ(inSummary[serial.toStdString()], 1) << serial.toStdString();

    // The fleet history, read through a connection of this thread, holds every detector.
    QString error;
    auto store = FleetStore::Open(fleetUrl, error, folder + QStringLiteral("/spool.sqlite"));
    ASSERT_TRUE(store) << error.toStdString();
    for (const auto& [serial, n] : seen)
        EXPECT_TRUE(store->Detector(serial).has_value()) << serial.toStdString();
}

TEST_F(BenchCradlesTest, ACradleUnpluggedPartWayLeavesTheOthersWorking) {
    makeRun(options());
    std::vector<int> unpluggedShown(kCradles, 0);
    std::mutex viewLock;
    run->changed = [&](int cradle) {
        const BenchCradleView v = run->View(cradle);
        const std::lock_guard<std::mutex> guard(viewLock);
        if (v.unplugged) ++unpluggedShown[size_t(cradle)];
    };
    ASSERT_EQ(run->Begin(), QString());
    for (int c = 0; c < kCradles; ++c)
        dets[size_t(c)]->place(detectorOptions(serialOf(c, 1)));
    ASSERT_TRUE(waitFor([&] { return results.size() == size_t(kCradles); }));

    // The third cradle's cable is pulled: its port goes away.
    ASSERT_TRUE(QFile::remove(cradles[2].device));
    for (int c : {0, 1, 3}) {
        dets[size_t(c)]->takeAway();
    }
    std::this_thread::sleep_for(300ms);
    for (int c : {0, 1, 3})
        dets[size_t(c)]->place(detectorOptions(serialOf(c, 2)));
    ASSERT_TRUE(waitFor([&] { return results.size() == size_t(kCradles + 3); }));
    EXPECT_TRUE(run->Running());
    EXPECT_TRUE(run->View(2).unplugged);
    {
        const std::lock_guard<std::mutex> guard(viewLock);
        EXPECT_GT(unpluggedShown[2], 0);
        EXPECT_EQ(unpluggedShown[0] + unpluggedShown[1] + unpluggedShown[3], 0);
    }
    run->RequestStop();
    ASSERT_TRUE(run->Wait(30s));
    for (const auto& [cradle, r] : results)
        EXPECT_TRUE(r.done) << r.serial.toStdString() << ": " << r.reason.toStdString();
    EXPECT_EQ(summaryRows().size(), size_t(1 + kCradles + 3));
}

TEST_F(BenchCradlesTest, TheCountEndsTheRunAfterThatManyDetectorsInAll) {
    BenchOptions o = options();
    o.saveEventLog = false;
    makeRun(o);
    run->limit = 2;
    ASSERT_EQ(run->Begin(), QString());
    // Four detectors answer at once; only two get their steps.
    for (int c = 0; c < kCradles; ++c)
        dets[size_t(c)]->place(detectorOptions(serialOf(c, 1)));
    ASSERT_TRUE(run->Wait(60s)) << "the run did not end after its count";
    EXPECT_EQ(results.size(), 2u);
    EXPECT_EQ(run->DoneCount(), 2);
    EXPECT_EQ(summaryRows().size(), 3u);
    // The detectors not taken got nothing beyond the handshake's session end.
    int untouched = 0;
    for (const auto& d : dets) {
        bool written = false;
        for (const auto& f : d->frames())
            written = written || (!f.empty() && f[0] == 0x91);
        untouched += !written;
    }
    EXPECT_EQ(untouched, kCradles - 2);
}

TEST_F(BenchCradlesTest, StopEndsEachWorkerAfterItsCurrentDetector) {
    makeRun(options());
    ASSERT_EQ(run->Begin(), QString());
    dets[0]->place(detectorOptions(serialOf(0, 1)));
    // Stop while the first cradle's detector has its steps (the paced profile and event log
    // take a good part of a second), the other cradles empty.
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!run->Busy() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(run->Busy());
    run->RequestStop();
    ASSERT_TRUE(run->Wait(30s));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].second.done) << results[0].second.reason.toStdString();
    EXPECT_FALSE(run->Running());
}

TEST_F(BenchCradlesTest, BadOptionsStartNoWorker) {
    BenchOptions o = options();
    o.eventLogFolder = folder + QStringLiteral("/missing");
    makeRun(o);
    EXPECT_NE(run->Begin(), QString());
    EXPECT_FALSE(run->Running());
    for (const auto& d : dets)
        EXPECT_TRUE(d->frames().empty());
}

} // namespace

namespace {

// An empty cradle is tried at the single pace for a few attempts, then calmly; a detector
// taken away gives the single pace back, for the next one is likely placed soon.
TEST_F(BenchCradlesTest, AnEmptyCradleIsTriedCalmlyAfterAFewAttempts) {
    TComSGD link;
    link.BindCradle(cradles[0].device);
    BenchTimings t = quick();
    t.attemptSeconds = 0.05f;
    t.pause = 10ms;
    t.calmAfter = 2;
    t.calmPause = 900ms;
    BenchOptions o;
    BenchRun run(link, o, t);
    const BenchRun::TimePoint now{};
    run.clock = [&] { return now; };
    ASSERT_EQ(run.Begin(), QString());
    EXPECT_EQ(run.Step(), now + 10ms); // the first empty attempt
    EXPECT_EQ(run.Step(), now + 900ms);
    EXPECT_EQ(run.Step(), now + 900ms);
    // A detector comes, is done, and is taken away: the single pace again.
    dets[0]->place(detectorOptions(serialOf(0, 1)));
    for (int i = 0; i < 20 && run.CurrentState() != BenchRun::State::Removal; ++i)
        run.Step();
    ASSERT_EQ(run.CurrentState(), BenchRun::State::Removal);
    dets[0]->takeAway();
    for (int i = 0; i < 10 && run.CurrentState() != BenchRun::State::Waiting; ++i)
        run.Step();
    ASSERT_EQ(run.CurrentState(), BenchRun::State::Waiting);
    EXPECT_EQ(run.Step(), now + 10ms);
    // Four cradles at the default pace are calmed; timings set on purpose are kept.
    const BenchTimings calm = CalmTimings(BenchTimings{}, 4);
    EXPECT_EQ(calm.pause, BenchTimings{}.pause);
    EXPECT_GT(calm.calmAfter, 0);
    EXPECT_GE(calm.calmPause, 1500ms);
    EXPECT_EQ(CalmTimings(quick(), 4).calmAfter, 0);
}

} // namespace

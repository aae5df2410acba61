// The bump test: the state machine of a run, its settings, and the record line it leaves in
// bumptests.csv (BumpTest.h).

#include "BumpTest.h"

#include "AtomicFile.h"
#include "CsvField.h"
#include "DeviceWorkflows.h"
#include "FleetStore.h"
#include "GasReading.h"
#include "Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// LangText numbers of the bump test.
// LangText: 109-143
enum : int {
    // Only the texts this file uses; tPassed and tFailed carry the same numbers as in the
    // certificate, so both show the same words.
    tApply = 116,
    tRemove = 117,
    tCleared = 118,
    tPassed = 119,
    tFailed = 120,
    tNoAlarm = 121,
    tTooHigh = 122,
    tTooLow = 123,
    tStampSame = 125,
    tNotStored = 126,
    tNotCleared = 127,
    tCancelled = 128,
    tConnecting = 134,
    tAlarmShown = 141,
};

// Codes Store hands to GasCalibration so the detector keeps a failed or a passed bump.
constexpr uint8_t kBumpFailed = 0x45;
constexpr uint8_t kBumpPassed = 0x46;
// Bits of a sample's alarm byte: alarmed tests for either, and BumpAlarmWord reports high ahead of
// low.
constexpr uint8_t kLowAlarm = 0x04;
constexpr uint8_t kHighAlarm = 0x08;
// The stamp value StampOf treats as never set and shows as "---".
constexpr uint32_t kNever = 0xFFFFFFFFu;
constexpr BumpTime::duration kTick{1};

// The two low status bits give the number of decimals: with bits 2 the divisor is 100, so raw 1234
// reads 12.34.
int divisorOf(uint8_t status) {
    static const int divisors[4] = {1, 10, 100, 1000};
    return divisors[status & 0x03];
}

// Reads up to the first zero byte, or all size bytes when there is none, as Latin-1 with
// surrounding blanks dropped.
QString fieldText(const uint8_t* bytes, int size) {
    int n = 0;
    while (n < size && bytes[n] != 0)
        ++n;
    return QString::fromLatin1(reinterpret_cast<const char*>(bytes), n).trimmed();
}

// Tenths with a point, whatever the user's locale: the record reads the same everywhere.
QString pointTenths(int v) {
    // Works on the magnitude so the sign appears once: -15 gives "-1.5", 7 gives "0.7" and -7
    // gives "-0.7".
    const int m = std::abs(v);
    return (v < 0 ? QStringLiteral("-") : QString()) + QString::number(m / 10) + QLatin1Char('.') +
           QString::number(m % 10);
}

} // namespace

// Fixed-point text in integer arithmetic, with a point whatever the locale and the fraction
// zero-padded: raw -1205 with two decimals gives "-12.05", not "-12.5".
QString BumpReadingText(const BumpSample& s) {
    if (s.OverRange()) return QStringLiteral("OL");
    const int div = divisorOf(s.status);
    const int d = s.status & 0x03;
    const int a = std::abs(static_cast<int>(s.raw));
    QString text = (s.raw < 0 ? QStringLiteral("-") : QString()) + QString::number(a / div);
    if (d > 0)
        text += QLatin1Char('.') + QStringLiteral("%1").arg(a % div, d, 10, QLatin1Char('0'));
    return text;
}

namespace {

// True when the low or the high alarm bit is set; the byte's other bits are ignored.
bool alarmed(uint8_t alarm) {
    return alarm & (kLowAlarm | kHighAlarm);
}

// A stamp as the record writes it: "never" for a stamp that is not set.
QString stampField(const QString& stamp) {
    // StampOf marks an unset stamp "---"; the record writes "never" for it and passes any other
    // stamp through CsvField.
    return stamp == QLatin1String("---") ? QStringLiteral("never") : CsvField(stamp);
}

QString systemError(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

// ------------------------------------------------------------------ settings and words

int ReadBumpTolerance() {
    // A setting outside 1..100 falls back to the default 50, so a stored 0 or 150 reads as 50.
    const int v =
        SettingsIni().ReadInteger(QStringLiteral("BUMP"), QStringLiteral("TOLERANCE"), 50);
    return v >= 1 && v <= 100 ? v : 50;
}

// Stores the value as given; one outside 1..100 reads back as 50.
void WriteBumpTolerance(int percent) {
    SettingsIni().WriteInteger(QStringLiteral("BUMP"), QStringLiteral("TOLERANCE"), percent);
}

QString BumpAlarmWord(uint8_t alarm) {
    if (alarm & kHighAlarm) return QStringLiteral("HIGH");
    if (alarm & kLowAlarm) return QStringLiteral("LOW");
    return QStringLiteral("-");
}

// Scales raw by the status's decimal count: raw 250 with one decimal gives 25.0.
double BumpSample::Value() const {
    return static_cast<double>(raw) / divisorOf(status);
}

// Fixed English words for the CSV record and the fleet detail; None leaves the field empty.
QString BumpReasonWord(BumpReason r) {
    switch (r) {
    case BumpReason::None:
        return QString();
    case BumpReason::Alarm:
        return QStringLiteral("alarm");
    case BumpReason::NoAlarm:
        return QStringLiteral("no alarm");
    case BumpReason::TooHigh:
        return QStringLiteral("above tolerance");
    case BumpReason::TooLow:
        return QStringLiteral("below tolerance");
    case BumpReason::Cancelled:
        return QStringLiteral("cancelled");
    case BumpReason::LinkFailed:
        return QStringLiteral("link failure");
    }
    return QString();
}

// Words in the current language for the screen and the certificate; None and LinkFailed give empty
// text.
QString BumpReasonText(BumpReason r) {
    switch (r) {
    case BumpReason::Alarm:
        return LangText(tAlarmShown);
    case BumpReason::NoAlarm:
        return LangText(tNoAlarm);
    case BumpReason::TooHigh:
        return LangText(tTooHigh);
    case BumpReason::TooLow:
        return LangText(tTooLow);
    case BumpReason::Cancelled:
        return LangText(tCancelled);
    default:
        return QString();
    }
}

// ------------------------------------------------------------------ record

QString BumpRecordPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/TARVISK/bumptests.csv");
}

// The column order must match the field order in BumpRecordLine.
QString BumpRecordHeader() {
    return QStringLiteral("time,serial,sensor,firmware,bump_gas,unit,tolerance_percent,"
                          "time_limit_s,low_alarm,peak,response_s,result,reason,"
                          "detector_status,last_bump_before,last_bump_after");
}

// Everything is written independent of locale; a gas of zero or less, or a missing peak or
// response, leaves its field empty.
QString BumpRecordLine(const BumpRecord& r) {
    const QStringList fields{
        r.when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
        CsvField(r.serial),
        CsvField(r.sensor),
        CsvField(r.firmware),
        r.gasTenths > 0 ? pointTenths(r.gasTenths) : QString(),
        CsvField(r.unit),
        QString::number(r.tolerance),
        QString::number(r.limitSeconds),
        pointTenths(r.lowAlarmTenths),
        r.peak ? BumpReadingText(*r.peak) : QString(),
        r.response ? QString::number(*r.response, 'f', 1) : QString(),
        r.result,
        BumpReasonWord(r.reason),
        QString::number(r.storeStatus),
        stampField(r.stampBefore),
        stampField(r.stampAfter),
    };
    return fields.join(QLatin1Char(','));
}

// Creates the folder first, passes the header alongside the line, and returns empty text on
// success or the path with the system's error text.
QString AppendBumpRecord(const BumpRecord& r, const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int err = AppendRow(path, (BumpRecordHeader() + QStringLiteral("\n")).toUtf8(),
                              (BumpRecordLine(r) + QStringLiteral("\n")).toUtf8(), false, 0600);
    if (err != 0) return path + QStringLiteral(": ") + systemError(err);
    return QString();
}

// ------------------------------------------------------------------ the run

namespace {
// One hand built on first use and shared by every run.
BumpDemoHand& DemoHand() {
    static BumpDemoHand hand;
    return hand;
}
} // namespace

// Replaces the hands for every later run: Start calls apply once the detector is ready, Store
// calls remove after the verdict is kept.
void SetBumpDemoHand(BumpDemoHand hand) {
    DemoHand() = std::move(hand);
}

// An empty gasTenths makes Start take the detector's span gas.
TBumpTest::TBumpTest(TComSGD& link, std::optional<int> gasTenths, int tolerance,
                     BumpTimings timings)
    : FLink(link), FGasGiven(gasTenths), FTolerance(tolerance), FT(timings) {}

// The handlers are cleared first so the End inside Abandon does not call an owner that is being
// destroyed; if Abandon throws, the port is closed directly and any further error is swallowed.
TBumpTest::~TBumpTest() {
    OnChange = nullptr;
    OnSample = nullptr;
    try {
        Abandon();
    } catch (...) {
        try {
            FLink.ComClose();
        } catch (...) {}
    }
}

void TBumpTest::Changed() {
    if (OnChange) OnChange();
}

// Example: counter 1000 at the start and stamp 1300 give ago 300, a time 300 s before the start.
QString TBumpTest::StampOf(uint32_t stamp) const {
    if (stamp == kNever) return QStringLiteral("---");
    // The counter counts down: a stamp below the counter at the start lies after it.
    const qint64 ago = static_cast<qint64>(stamp) - static_cast<qint64>(FIdentity.mLife);
    return FormatClock(FStartWall.addSecs(-ago), DateFormatIndex);
}

// Resets every per-run field, then opens, identifies, checks the product and reads the gas block;
// the first nonzero status ends the run through End and returns false.
bool TBumpTest::Start(BumpTime now) {
    FView = BumpView{};
    FReason = BumpReason::None;
    FStatus = 0;
    FLastStatus = 0;
    FIdentified = false;
    FCancel = false;
    FAlarmAt.reset();
    FReadsSinceAlarm = 0;
    FPeak.reset();
    FHasRecord = false;
    FRecordError.clear();
    FStart = now;
    FStartWall = QDateTime::currentDateTime();
    FPhase = BumpPhase::Applying;
    FView.phase = FPhase;
    FView.prompt = LangText(tConnecting);
    Changed();

    uint8_t status = 0;
    try {
        status = FLink.OpenUSB(LastComPort, FT.connectTimeout);
    } catch (const std::exception&) {
        // A thrown open counts as a port error, so End records a link failure.
        status = stPortError;
    }
    if (status == 0) status = FLink.RequireIdenty(FIdentity);
    // Keeps the detector's last answer for CloseUSB; a product mismatch changes status but not
    // FLastStatus.
    FLastStatus = status;
    if (status == 0) status = CheckProduct(FIdentity.mPID, kProductId);
    if (status == 0) status = FLastStatus = FLink.ReadGasCFGData(FGas);
    if (status != 0) {
        End(status);
        return false;
    }
    NoteFleetIdentity(FIdentity);
    FIdentified = true;
    FConnected = true;
    // A given gas wins even when zero; otherwise the span gas is used, with a negative one taken
    // as 0. A gas of 0 lets Judge pass on any alarm.
    FGasTenths = FGasGiven ? *FGasGiven : std::max<int>(FGas.mSpanGas, 0);
    // The run's clock starts when the detector is ready for the gas.
    FStart = BumpClock::now();
    FNextRead = FStart;
    FView.prompt = LangText(tApply);
    Changed();
    if (DemoHand().apply) DemoHand().apply(FGasTenths > 0 ? FGasTenths : FGas.mAlarmHigh);
    return true;
}

// Reconnects when the last read failed; a failed sensor read clears FConnected so the next call
// reconnects, and the view changes only on success.
uint8_t TBumpTest::Read(BumpTime now, BumpSample& s) {
    uint8_t status = 0;
    if (!FConnected) {
        status = FLastStatus = FLink.Connect(FT.connectTimeout);
        if (status != 0) return status;
        FConnected = true;
    }
    RSensorLog r{};
    status = FLastStatus = FLink.RequireSensor(r, 0);
    if (status != 0) {
        FConnected = false;
        return status;
    }
    // Elapsed time in units of the period; FView.elapsed rounds it to the nearest whole unit.
    s.seconds =
        std::chrono::duration<double>(now - FStart) / std::chrono::duration<double>(FT.period);
    s.raw = r.mReading;
    s.status = r.mStatus;
    s.alarm = r.mAlarm;
    FView.last = s;
    FView.valueText = s.OverRange() ? QStringLiteral("OL") : FormatScaled(s.raw, s.status);
    FView.alarmText = BumpAlarmWord(s.alarm);
    FView.elapsed = static_cast<int>(s.seconds + 0.5);
    // Over-range readings and values of 10000 or more are left out of the plotted points.
    if (!s.OverRange() && s.Value() < 10000) FView.points.append(QPointF(s.seconds, s.Value()));
    if (OnSample) OnSample(s);
    return 0;
}

// Only raises a flag; Step acts on it at its next pass.
void TBumpTest::Cancel() {
    if (FPhase != BumpPhase::Idle) FCancel = true;
}

// Ends the run at once, with no further change callbacks; a run in Applying counts as cancelled.
void TBumpTest::Abandon() {
    if (FPhase == BumpPhase::Idle) return;
    OnChange = nullptr;
    if (FPhase == BumpPhase::Applying) FReason = BumpReason::Cancelled;
    // A verdict already taken is stored before the link closes.
    if (FPhase == BumpPhase::Recording) Store(BumpClock::now());
    End(0);
}

void TBumpTest::End(uint8_t status) {
    // Keeps the first failing status; a later End(0) does not clear it.
    if (status != 0 && FStatus == 0) FStatus = status;
    // A failing status with no reason yet becomes a link failure.
    if (FStatus != 0 && FReason == BumpReason::None) FReason = BumpReason::LinkFailed;
    try {
        // The session end when the detector answered last.
        FLink.CloseUSB(FLastStatus);
    } catch (...) {
        FLink.ComClose();
    }
    FConnected = false;
    if (FReason == BumpReason::Cancelled) {
        FView.reason = LangText(tCancelled);
        FView.prompt = LangText(tCancelled);
    } else if (FReason == BumpReason::LinkFailed) {
        FView.prompt.clear();
        // A link failure before the verdict goes to the fleet history with its status.
        if (FView.verdict == BumpVerdict::None && FIdentified)
            RecordFleet(FleetRecordOf(FleetAction::BumpTest, FStatus,
                                      QStringLiteral("no result, link failure")));
    }
    FPhase = BumpPhase::Idle;
    FView.phase = FPhase;
    Changed();
}

// Example: gas 500 tenths is 50.0; tolerance 50 gives band 25, so a peak of 25.0 to 75.0 passes,
// 80.0 or OL fails high, and 20.0 fails low only after one more read following the alarm or at the
// limit. Without an alarm, only the limit gives a verdict.
void TBumpTest::Judge(bool atLimit) {
    if (!FAlarmAt) {
        if (atLimit) {
            FReason = BumpReason::NoAlarm;
            FView.verdict = BumpVerdict::Fail;
        }
    } else if (FGasTenths <= 0) {
        FReason = BumpReason::Alarm;
        FView.verdict = BumpVerdict::Pass;
    } else {
        const double gas = FGasTenths / 10.0;
        const double band = gas * FTolerance / 100.0;
        const BumpSample& p = *FPeak;
        // The 1e-9 margin keeps a peak exactly on a band edge from failing by rounding.
        if (p.OverRange() || p.Value() > gas + band + 1e-9) {
            FReason = BumpReason::TooHigh;
            FView.verdict = BumpVerdict::Fail;
        } else if (p.Value() >= gas - band - 1e-9) {
            FReason = BumpReason::Alarm;
            FView.verdict = BumpVerdict::Pass;
        } else if (FReadsSinceAlarm >= 1 || atLimit) {
            FReason = BumpReason::TooLow;
            FView.verdict = BumpVerdict::Fail;
        }
    }
    // With no verdict the run stays in Applying and keeps reading.
    if (FView.verdict == BumpVerdict::None) return;
    // The verdict is shown first; it is stored in the detector at the next pass.
    FView.reason = BumpReasonText(FReason);
    FPhase = BumpPhase::Recording;
    FView.phase = FPhase;
    Changed();
}

void TBumpTest::Store(BumpTime now) {
    const bool pass = FView.verdict == BumpVerdict::Pass;
    // The detector keeps the verdict and stamps it; the gas block read back shows the stamp.
    uint8_t status = FLastStatus = FLink.GasCalibration(pass ? kBumpPassed : kBumpFailed);
    RSGDGasCFG after{};
    // The gas block is read back only when storing succeeded; otherwise the store's status stands
    // for the read.
    const uint8_t readStatus = status == 0 ? FLastStatus = FLink.ReadGasCFGData(after) : status;
    if (readStatus != 0) FConnected = false;

    BumpRecord& r = FRecord;
    r = BumpRecord{};
    r.when = QDateTime::currentDateTime();
    r.serial = fieldText(FIdentity.mSerial, sizeof FIdentity.mSerial);
    const int row = SensorTypeIndex(FGas.mSensorType);
    if (row >= 0) {
        r.sensor = SensorTypes[static_cast<size_t>(row)].mName;
        r.unit = SensorTypes[static_cast<size_t>(row)].mUnit;
    }
    r.firmware = FormatFwVersion(FIdentity.mSW);
    r.gasTenths = std::max(FGasTenths, 0);
    r.tolerance = FTolerance;
    // The limit expressed in periods and rounded, matching the seconds of the samples.
    r.limitSeconds = static_cast<int>(std::lround(std::chrono::duration<double>(FT.limit) /
                                                  std::chrono::duration<double>(FT.period)));
    r.lowAlarmTenths = FGas.mAlarmLow;
    r.peak = FPeak;
    r.response = FAlarmAt;
    r.result = pass ? QStringLiteral("PASS") : QStringLiteral("FAIL");
    r.reason = FReason;
    r.storeStatus = status;
    r.stampBefore = StampOf(FGas.mLastBump);
    if (readStatus == 0) {
        r.stampAfter = StampOf(after.mLastBump);
        r.stampChanged = after.mLastBump != FGas.mLastBump;
        FView.stamp = r.stampAfter;
        if (!r.stampChanged) FView.warning = LangText(tStampSame);
    } else {
        // Shows the failing status as two hex digits, so status 5 gives "(0x05)".
        FView.warning = LangText(tNotStored) + QStringLiteral(" (0x") +
                        QString::number(readStatus, 16).toUpper().rightJustified(2, u'0') +
                        QLatin1Char(')');
    }
    FHasRecord = true;

    // Fleet status 0 for a pass and 1 for a fail.
    FleetRecord f = FleetRecordOf(FleetAction::BumpTest, pass ? uint8_t{0} : uint8_t{1});
    f.identity = FIdentity;
    f.detail = QStringLiteral("%1, %2, peak %3 %4, alarm after %5 s, gas %6 %4")
                   .arg(r.result, BumpReasonWord(r.reason),
                        r.peak ? BumpReadingText(*r.peak) : QStringLiteral("-"), r.unit,
                        r.response ? QString::number(*r.response, 'f', 1) : QStringLiteral("-"),
                        r.gasTenths > 0 ? pointTenths(r.gasTenths) : QStringLiteral("-"));
    if (status != 0) f.detail += QStringLiteral(", not stored in the detector (%1)").arg(status);
    RecordFleet(f);
    // A failed append is only kept for display; the run goes on to removal.
    FRecordError = AppendBumpRecord(r, RecordPath);

    FPhase = BumpPhase::Removing;
    FView.phase = FPhase;
    FView.prompt = LangText(tRemove);
    if (DemoHand().remove) DemoHand().remove();
    // The window for the gas to clear starts at the verdict.
    FClearEnd = now + FT.clearLimit;
    // An overdue read is taken at once rather than at a past time.
    FNextRead = std::max(FNextRead, now);
    Changed();
}

// Returns when to call again, or nothing once the run is idle.
std::optional<BumpTime> TBumpTest::Step(BumpTime now) {
    if (FPhase == BumpPhase::Idle) return std::nullopt;
    if (FCancel) {
        FCancel = false;
        if (FPhase == BumpPhase::Applying) FReason = BumpReason::Cancelled;
        // A verdict already taken is stored before the run ends.
        if (FPhase == BumpPhase::Recording) Store(now);
        End(0);
        return std::nullopt;
    }
    // The pass after Judge stores the verdict, so it is on screen before the detector is written.
    if (FPhase == BumpPhase::Recording) {
        Store(now);
        return FNextRead;
    }
    if (FPhase == BumpPhase::Applying) {
        const bool atLimit = now - FStart >= FT.limit;
        if (now >= FNextRead) {
            BumpSample s;
            const uint8_t status = Read(now, s);
            // Only a port error ends the run; other failures are kept in FStatus and retried at
            // the next period.
            if (status == stPortError) {
                End(status);
                return std::nullopt;
            }
            // Skips missed periods: with a 1 s period, next read at 10 s and now 12.5 s, the next
            // read becomes 13 s.
            while (FNextRead <= now)
                FNextRead += FT.period;
            if (status == 0) {
                FStatus = 0;
                // An over-range sample always takes the peak; once the peak is over range, only
                // another over-range sample replaces it.
                if (!FPeak || s.OverRange() || (!FPeak->OverRange() && s.Value() > FPeak->Value()))
                    FPeak = s;
                // The alarm time is taken from the first alarmed read; later reads only count up.
                if (FAlarmAt)
                    ++FReadsSinceAlarm;
                else if (alarmed(s.alarm))
                    FAlarmAt = s.seconds;
                Changed();
                Judge(atLimit);
                // Returning now makes the caller come back at once for the Recording pass.
                if (FPhase != BumpPhase::Applying) return now;
            } else {
                FStatus = status;
                Changed();
            }
        }
        if (atLimit) {
            // A link still down at the limit ends the run without a verdict.
            if (FStatus != 0) {
                End(FStatus);
                return std::nullopt;
            }
            Judge(true);
            return now;
        }
        // Wakes for the next read or the limit, whichever comes first.
        return std::min(FNextRead, FStart + FT.limit);
    }
    // Removing: the reading is followed until it falls back below the low alarm.
    if (now >= FClearEnd) {
        FView.warning = LangText(tNotCleared);
        End(0);
        return std::nullopt;
    }
    if (now >= FNextRead) {
        BumpSample s;
        const uint8_t status = Read(now, s);
        // The low alarm is in tenths: a value of 1.4 gives 14, which clears against a low alarm of
        // 15.
        if (status == 0 && !alarmed(s.alarm) && !s.OverRange() &&
            s.Value() * 10.0 < FGas.mAlarmLow) {
            FView.cleared = true;
            FView.prompt = LangText(tCleared);
            End(0);
            return std::nullopt;
        }
        // Other read failures keep being retried until the clear limit.
        if (status == stPortError) {
            End(status);
            return std::nullopt;
        }
        while (FNextRead <= now)
            FNextRead += FT.period;
        Changed();
    }
    return std::min(FNextRead, FClearEnd);
}

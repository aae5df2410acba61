// The sensor calibration: span gas per sensor, the preparation and the calibration sequence's
// state machine (SensorCalibration.h).

#include "SensorCalibration.h"

#include "DeviceWorkflows.h"
#include "FleetStore.h"
#include "Profile.h"
#include "Settings.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Command bytes for GasCalibration: Start sends 66 to begin the sequence, and Abort sends 67 to
// stop it.
constexpr uint8_t kCalStart = 66; // full calibration (zero, then span)
constexpr uint8_t kCalAbort = 67;
// These are bits of RSensorLog::mStatus as Start and Step read them. 0x80 stays set while the
// detector is still calibrating. 0x08 is set when the detector judged the calibration failed.
constexpr uint8_t kStatusCalFailed = 0x08;
constexpr uint8_t kStatusCalRunning = 0x80;
constexpr CalTime::duration kTick{1}; // "later than" a moment: the moment plus one tick

// Reads a fixed-size byte field up to its first NUL, or all `size` bytes when there is none, as
// Latin-1 with surrounding blanks trimmed. It never reads past `size`.
QString fieldText(const uint8_t* bytes, int size) {
    int n = 0;
    while (n < size && bytes[n] != 0)
        ++n;
    return QString::fromLatin1(reinterpret_cast<const char*>(bytes), n).trimmed();
}

} // namespace

// Formats tenths with the user's decimal point and drops a zero fraction. Examples: 30 gives "3",
// -125 gives "-12.5", -5 gives "-0.5". The sign comes from `tenths` rather than from the integer
// division, so values from -9 to -1 keep it.
QString FormatSpanTenths(int tenths) {
    const int magnitude = std::abs(tenths);
    QString text = QString::number(magnitude / 10);
    if (magnitude % 10 != 0) text += UserLocale().decimalPoint() + QString::number(magnitude % 10);
    if (tenths < 0) text.prepend(QLatin1Char('-'));
    return text;
}

// A row outside SensorTypes leaves FPSensor default-constructed. FDefSpan starts as the
// configuration's span gas, in tenths, as FormatSpanTenths and the 10x rounding in
// PrepareCalibration treat it.
TSensorCalibration::TSensorCalibration(TComSGD& link, IDialogs& dialogs, const RSGDCFG& cfg,
                                       int row, CalTimings timings)
    : FLink(link), FDialogs(dialogs), FCFG(cfg), FT(timings) {
    FCalib = calIdle;
    FSensorType = cfg.mGas.mSensorType;
    if (row >= 0 && static_cast<size_t>(row) < SensorTypes.size())
        FPSensor = SensorTypes[static_cast<size_t>(row)];
    FDefSpan = cfg.mGas.mSpanGas;
}

// Acts only while a sequence is active. The callbacks are cleared first so the window is not
// called back during destruction. Any exception from Abandon or the record append ends in a
// ComClose whose own failure is swallowed.
TSensorCalibration::~TSensorCalibration() {
    if (!FActive) return;
    OnChange = nullptr;
    OnFinished = nullptr;
    try {
        Abandon();
        if (FHasRecord) AppendCalibrationRecord(FRecord);
    } catch (...) {
        // A destructor never throws; the link is closed whatever happened.
        try {
            FLink.ComClose();
        } catch (...) {}
    }
}

// Ends an active sequence at once. When a finish is already pending (FFinishing), no abort is sent
// and only Finish runs. Finish is told not to read the gas block back.
void TSensorCalibration::Abandon() {
    if (!FActive) return;
    OnChange = nullptr;
    if (!FFinishing) {
        // Once the detector has judged the calibration its verdict stands.
        if (FCalib == calResult)
            FView.verdict = FView.lines[2].failed ? CalVerdict::NG : CalVerdict::OK;
        Abort();
        // With no verdict the run counts as closed. With a verdict already given, only its
        // recovery wait was stopped.
        FEnded = FView.verdict == CalVerdict::None ? CalEnd::Closed : CalEnd::RecoveryStopped;
        FRunning = false;
    }
    Finish(CalClock::now(), false);
}

// ReadSensorCal falls back to the current FDefSpan. A stored value below 0 or above
// kSpanGasMaxTenths is ignored.
void TSensorCalibration::Load() {
    // A stored value the detector's field cannot hold is not taken: the detector's stands.
    const int stored = ReadSensorCal(FPSensor.mName, FDefSpan);
    if (stored >= 0 && stored <= kSpanGasMaxTenths) FDefSpan = static_cast<int16_t>(stored);
}

// Returns OpenUSB's status. Any std::exception closes the port and becomes stPortError; other
// exception types propagate.
uint8_t TSensorCalibration::Open() {
    try {
        return FLink.OpenUSB(LastComPort, 5.0f);
    } catch (const std::exception&) {
        try {
            FLink.ComClose();
        } catch (...) {}
        return stPortError;
    }
}

void TSensorCalibration::SetLine(int i, const QString& text, bool failed) {
    FView.lines[i] = CalLine{text, failed};
}

void TSensorCalibration::Changed() {
    if (OnChange) OnChange();
}

// Yields " (" + the sensor row's name + ")... ", placed after a step's text on the calibration
// lines.
QString TSensorCalibration::SensorPart() const {
    return QStringLiteral(" (") + FPSensor.mName + QStringLiteral(")... ");
}

// -------------------------------------------------------------------------- preparation

bool TSensorCalibration::PrepareCalibration(double& spin) {
    // The window refuses to close until the preparation has come back.
    struct PreparingScope {
        bool& flag;
        // Sets FPreparing on entry and clears it on every exit, including a throw, so the flag is
        // never left set.
        explicit PreparingScope(bool& f) : flag(f) { flag = true; }
        ~PreparingScope() { flag = false; }
    } preparing(FPreparing);
    // An oxygen span gas near the air's own concentration cannot be told from air.
    if (FSensorType == 4 && spin > 19.0 && spin < 22.0) spin = 18.0;
    // A value the detector's field cannot hold would be stored wrapped: refused, nothing kept.
    if (!SpanGasFits(spin)) {
        FPrepareStatus = 0;
        FDialogs.Message(
            LangText(403),
            ProfileRefusalText({QStringLiteral("spanGas"), spin, 0, kSpanGasMax, FPSensor.mName}),
            IDialogs::Icon::Error);
        return false;
    }
    // Example: spin 12.34 gives 123.4, rounded to 123 tenths. WriteSensorCal is only called when
    // the value changed.
    const int tenths = static_cast<int>(std::lround(spin * 10.0));
    if (tenths != FDefSpan) {
        FDefSpan = static_cast<int16_t>(tenths);
        WriteSensorCal(FPSensor.mName, FDefSpan);
    }

    // Each step runs only when the previous one returned 0. The first non-zero status is kept,
    // handed to CloseUSB and then to the messages below.
    uint8_t status = 0;
    RSGDIdenty identity{};
    RSGDGasCFG gas{};
    bool typesAgree = false;
    try {
        status = FLink.OpenUSB(LastComPort, 5.0f);
        if (status == 0) status = FLink.RequireIdenty(identity);
        if (status == 0) status = CheckProduct(identity.mPID, kProductId);
        if (status == 0) status = FLink.ReadGasCFGData(gas);
        if (status == 0) {
            FIdentity = identity;
            NoteFleetIdentity(identity);
            FGasBefore = gas;
            FHaveBefore = true;
            // The span gas is written to the detector only when its sensor type matches cfg's. A
            // mismatch still records the identity and the gas block read, but writes nothing and
            // ends in message 496.
            typesAgree = gas.mSensorType == FSensorType;
            if (typesAgree && gas.mSpanGas != FDefSpan) {
                gas.mSpanGas = FDefSpan;
                RCommBuf buf{};
                EncodeGasCFG(gas, buf);
                // The gas block is written whole with the new span gas, as the 22-byte write
                // described for the span gas change workflow.
                status = FLink.WriteGasCFGData(buf, 22);
            }
        }
        FLink.CloseUSB(status);
    } catch (...) {
        try {
            FLink.ComClose();
        } catch (...) {}
        throw;
    }

    FPrepareStatus = status;
    if (status == stWrongProduct)
        FDialogs.Message(LangText(403), LangText(474), IDialogs::Icon::Error);
    else if (status != 0)
        FDialogs.Message(LangText(403), LangText(467) + QLatin1Char('\r') + LangText(488),
                         IDialogs::Icon::None);
    else if (!typesAgree)
        FDialogs.Message(LangText(403), LangText(496), IDialogs::Icon::None);
    return status == 0 && typesAgree;
}

// -------------------------------------------------------------------------- sequence

bool TSensorCalibration::Start(CalTime now) {
    // Every per-run field is reset and shown (Changed) before the link is opened, so a repeated
    // Start never sees the last run's lines, verdict or record.
    FCalib = calRunning;
    FRunning = true;
    FActive = true;
    FFinishing = false;
    FClosePending = false;
    FCancelledInRecovery = false;
    FHasRecord = false;
    FFinalReading.reset();
    FEnded = CalEnd::Completed;
    for (CalLine& line : FView.lines)
        line = CalLine{};
    FView.verdict = CalVerdict::None;
    FView.started = true;
    FView.progressMax = FPSensor.mCalTime;
    FView.progress = 0;
    FView.progressText = QStringLiteral("0 ") + LangText(9);
    FStart = now;
    Changed();

    // The start command.
    uint8_t status = Open();
    // A failed open leaves status non-zero, so the run ends below as LinkFailed.
    if (status != 0) {
        FLink.CloseUSB(status);
        FDialogs.Message(LangText(462), LangText(463), IDialogs::Icon::None);
    } else {
        status = FLink.GasCalibration(kCalStart);
        FLink.CloseUSB(status);
        if (status == 0) {
            SetLine(0, LangText(317) + QStringLiteral(" ... ") + LangText(35), false);
            SetLine(1,
                    LangText(337) + SensorPart() + FormatSpanTenths(FDefSpan) + QLatin1Char(' ') +
                        FPSensor.mUnit,
                    false);
            SetLine(2, LangText(318) + QStringLiteral(" ... "), false);
        } else if (status == stError) {
            SetLine(0, LangText(317) + QStringLiteral(" ... ") + LangText(36), true);
            FView.verdict = CalVerdict::NG;
        } else {
            // The answer got lost: the detector's sensor status tells whether it started.
            status = Open();
            if (status != 0) {
                FLink.CloseUSB(status);
                FDialogs.Message(LangText(462), LangText(463), IDialogs::Icon::None);
            } else {
                RSensorLog sensor{};
                status = FLink.RequireSensor(sensor, 0);
                FLink.CloseUSB(status);
                if (status != 0) {
                    FDialogs.Message(LangText(498),
                                     LangText(497) + QStringLiteral(" ... ") + LangText(467),
                                     IDialogs::Icon::None);
                } else if (sensor.mStatus & kStatusCalFailed) {
                    SetLine(0, LangText(317) + QStringLiteral(" ... ") + LangText(36), true);
                    FView.verdict = CalVerdict::NG;
                    status = stError;
                }
            }
        }
    }
    // The first poll is due FT.poll after the start.
    FStartStatus = status;
    FNextPoll = FStart + FT.poll;
    Changed();
    // A start that failed finishes at once. FStartStatus is non-zero, so Finish reads nothing
    // back.
    if (status != 0) {
        FRunning = false;
        FEnded = status == stError ? CalEnd::Refused : CalEnd::LinkFailed;
        Finish(now);
        return false;
    }
    return true;
}

// The abort's status only goes to CloseUSB; a failed abort is not reported.
void TSensorCalibration::Abort() {
    uint8_t status = Open();
    if (status == 0) status = FLink.GasCalibration(kCalAbort);
    FLink.CloseUSB(status);
}

// Only marks the state; the next Step sends the abort. A pending close is not turned into a
// cancel.
void TSensorCalibration::Cancel() {
    if (!FActive) return;
    // Once the detector has finished, its verdict stands: a cancel only ends the wait for
    // the reading to fall.
    if (FCalib == calResult || FCalib == calRecovery)
        FCancelledInRecovery = true;
    else if (FCalib != calClose)
        FCalib = calCancel;
}

// Returns true when nothing runs, so the window may close now. Otherwise the next Step aborts, and
// Finish sets FClosePending.
bool TSensorCalibration::RequestClose() {
    if (FCalib == calIdle && !FActive) return true;
    FCalib = calClose;
    return false;
}

// Returns when Step should next be called, or nullopt once inactive. The end of a run takes two
// calls: the first sets FFinishing and returns `now`, the second runs Finish with the read-back.
std::optional<CalTime> TSensorCalibration::Step(CalTime now) {
    if (!FActive) return std::nullopt;
    if (FFinishing) {
        Finish(now);
        return std::nullopt;
    }
    const auto calTime = FT.second * FPSensor.mCalTime;

    // A state ordered before calResult is overtaken by a time-out once more than mCalTime units of
    // FT.second have passed since FStart.
    if (FCalib < calResult && now - FStart > calTime) FCalib = calTimeOut;
    switch (FCalib) {
    case calRunning:
        if (now > FNextPoll) {
            uint8_t status = Open();
            RSensorLog sensor{};
            if (status == 0) status = FLink.RequireSensor(sensor, 0);
            // The detector is done once its running bit clears.
            if (status == 0 && !(sensor.mStatus & kStatusCalRunning)) {
                // The detector has finished: judge the reading against the span gas.
                // LangText: 35 36
                FFinalReading = sensor.mReading;
                // Example: FDefSpan 500 with a reading of 489 differs by 11 and fails; a reading
                // of 491 passes unless the fail bit is set.
                const bool failed = (sensor.mStatus & kStatusCalFailed) ||
                                    std::abs(FDefSpan - sensor.mReading) > 10;
                SetLine(2, LangText(24) + QStringLiteral(" ... ") + LangText(failed ? 36 : 35),
                        failed);
                if (!failed) FView.progress = FView.progressMax;
                FCalib = calResult;
            }
            FLink.CloseUSB(status);
            // Any failure, including a failed open, retries after FT.pollRetry instead of FT.poll.
            FNextPoll = now + (status == 0 ? FT.poll : FT.pollRetry);
        }
        break;
    case calResult:
        FView.verdict = FView.lines[2].failed ? CalVerdict::NG : CalVerdict::OK;
        SetLine(1, LangText(339) + SensorPart(), false);
        FEndTime = now + FT.recovery;
        FCalib = calRecovery;
        break;
    case calRecovery:
        // Recovery ends on a cancel (with an abort), when FEndTime passes, or when the reading
        // falls below a tenth of FDefSpan (500 gives 50.0).
        if (FCancelledInRecovery) {
            SetLine(1, LangText(339) + SensorPart() + LangText(483), true);
            Abort();
            FEnded = CalEnd::RecoveryStopped;
            FRunning = false;
        } else if (now > FEndTime) {
            FRunning = false;
        } else if (now > FNextPoll) {
            uint8_t status = Open();
            RSensorLog sensor{};
            if (status == 0) status = FLink.RequireSensor(sensor, 0);
            if (status == 0 && sensor.mReading < FDefSpan / 10.0) {
                SetLine(1, LangText(339) + SensorPart() + LangText(35), false);
                FRunning = false;
            }
            FLink.CloseUSB(status);
            FNextPoll = now + (status == 0 ? FT.recoveryPoll : FT.pollRetry);
        }
        break;
    case calClose:
        Abort();
        FEnded = FView.verdict == CalVerdict::None ? CalEnd::Closed : CalEnd::RecoveryStopped;
        FRunning = false;
        break;
    case calCancel:
    case calTimeOut:
        // LangText: 483 46
        SetLine(2,
                LangText(24) + QStringLiteral(" ... ") + LangText(FCalib == calCancel ? 483 : 46),
                true);
        FEnded = FCalib == calCancel ? CalEnd::Cancelled : CalEnd::TimedOut;
        Abort();
        FRunning = false;
        FView.verdict = CalVerdict::NG;
        break;
    // Covers calIdle and any other state: the run just stops.
    default:
        FRunning = false;
        break;
    }
    // Elapsed time in units of FT.second, rounded and clamped to 0..progressMax. Example: 12.6
    // units shows 13.
    if (FCalib == calRunning) {
        const double seconds =
            std::chrono::duration<double>(now - FStart) / std::chrono::duration<double>(FT.second);
        FView.progress = std::clamp(static_cast<int>(std::lround(seconds)), 0, FView.progressMax);
        FView.progressText = QString::number(FView.progress) + QLatin1Char(' ') + LangText(9);
    }
    Changed();

    // Returning `now` asks for an immediate call, and that call runs Finish.
    if (!FRunning) {
        // The record's read-back comes as a step of its own.
        FFinishing = true;
        return now;
    }
    switch (FCalib) {
    case calRunning: {
        // The one tick makes the strict "now > …" tests pass at the wake-up. Example: at 3.2 units
        // elapsed, k is 3 and the tick falls at 3.5; at 3.7 it moves to 4.5.
        CalTime next = std::min(FNextPoll, FStart + calTime) + kTick;
        // The progress count changes half-way between two whole seconds.
        const auto elapsed = now - FStart;
        const auto k = elapsed / FT.second;
        CalTime tick = FStart + FT.second * k + FT.second / 2;
        if (tick <= now) tick += FT.second;
        return std::min(next, tick);
    }
    case calRecovery:
        // Wakes just after the earlier of the recovery end and the next poll.
        return std::min(FEndTime, FNextPoll) + kTick;
    default:
        return now;
    }
}

namespace {

// The fleet record of a finished sequence: status 0 for OK, the start's status when the
// detector refused to start, 1 otherwise (NG, cancel, time-out, close).
void recordFleet(const CalRecord& r, const RSGDIdenty& identity, uint8_t startStatus,
                 CalEnd ended) {
    // Example: a refused start records its own status. An OK result records 0, and any other end
    // records 1.
    FleetRecord f =
        FleetRecordOf(FleetAction::Calibration, startStatus != 0                  ? startStatus
                                                : r.result == QLatin1String("OK") ? uint8_t{0}
                                                                                  : uint8_t{1});
    // The record's identity is replaced by the sequence's when its serial is empty or differs from
    // the calibration record's serial.
    if (FleetSerial(f.identity).isEmpty() || FleetSerial(f.identity) != r.serial)
        f.identity = identity;
    auto opt = [](const std::optional<int>& v) {
        return v ? QString::number(*v) : QStringLiteral("-");
    };
    // A missing zero or span value is written as "-", and an empty result as "no result".
    f.detail = QStringLiteral("%1, %2, span gas %3 %4, zero %5 -> %6, span %7 -> %8")
                   .arg(r.result.isEmpty() ? QStringLiteral("no result") : r.result,
                        CalEndWord(ended), FormatSpanTenths(r.spanTenths), r.unit,
                        opt(r.zeroBefore), opt(r.zeroAfter), opt(r.spanBefore), opt(r.spanAfter));
    RecordFleet(f);
}

} // namespace

// The serial comes from the identity read during preparation, falling back to cfg's. The firmware
// comes from that identity only when preparation read the gas block. The timestamp argument is
// unused.
void TSensorCalibration::Finish(CalTime, bool readBack) {
    FFinishing = false;
    CalRecord& r = FRecord;
    r = CalRecord{};
    r.when = QDateTime::currentDateTime();
    r.serial = fieldText(FIdentity.mSerial, sizeof FIdentity.mSerial);
    if (r.serial.isEmpty())
        r.serial = fieldText(FCFG.mUnit.mSerialAscii, sizeof FCFG.mUnit.mSerialAscii);
    r.sensor = FPSensor.mName;
    r.firmware = FormatFwVersion(FHaveBefore ? FIdentity.mSW : FCFG.mUnit.mFwVersion);
    r.userId = fieldText(FCFG.mUnit.mUserID, sizeof FCFG.mUnit.mUserID);
    r.spanTenths = FDefSpan;
    r.unit = FPSensor.mUnit;
    if (FHaveBefore) {
        r.zeroBefore = FGasBefore.mZero;
        r.spanBefore = FGasBefore.mSpan;
    }
    if (FStartStatus == 0 && readBack) {
        // What the detector keeps after the calibration.
        RSGDGasCFG gas{};
        uint8_t status = Open();
        if (status == 0) status = FLink.ReadGasCFGData(gas);
        FLink.CloseUSB(status);
        if (status == 0) {
            r.zeroAfter = gas.mZero;
            r.spanAfter = gas.mSpan;
        }
    }
    r.finalReading = FFinalReading;
    r.result = FView.verdict == CalVerdict::OK   ? QStringLiteral("OK")
               : FView.verdict == CalVerdict::NG ? QStringLiteral("NG")
                                                 : QString();
    r.ended = FEnded;
    FHasRecord = true;
    recordFleet(r, FIdentity, FStartStatus, FEnded);

    // The end of the sequence: a close request closes the window now.
    FClosePending = FCalib == calClose;
    // The state is cleared before OnFinished runs, so the callback sees an idle sequence and may
    // start another.
    FCalib = calIdle;
    FActive = false;
    FRunning = false;
    Changed();
    if (OnFinished) OnFinished(r);
}

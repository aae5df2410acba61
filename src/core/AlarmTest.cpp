// The alarm test by simulation as a state machine (AlarmTest.h).

#include "AlarmTest.h"

#include "DeviceWorkflows.h"
#include "FleetStore.h"
#include "Language.h"
#include "StUtils.h"

#include <algorithm>
#include <cmath>
#include <thread>

QString AlarmEndWord(AlarmEnd end) {
    switch (end) {
    case AlarmEnd::None:
        return QStringLiteral("none");
    case AlarmEnd::Verdict:
        return QStringLiteral("verdict");
    case AlarmEnd::NoAlarm:
        return QStringLiteral("no-alarm");
    case AlarmEnd::Cancel:
        return QStringLiteral("cancel");
    case AlarmEnd::Close:
        return QStringLiteral("close");
    case AlarmEnd::LinkFailure:
        return QStringLiteral("link-failure");
    case AlarmEnd::Interrupt:
        return QStringLiteral("interrupt");
    case AlarmEnd::Abandoned:
        return QStringLiteral("abandoned");
    case AlarmEnd::StartFailed:
        return QStringLiteral("start-failed");
    case AlarmEnd::Refused:
        return QStringLiteral("refused");
    }
    // Reached only for a value outside the enumeration, which then reads as none.
    return QStringLiteral("none");
}

int DefaultAlarmTestTenths(int highAlarmTenths) {
    // 10 % above, in whole tenths rounded up (integer arithmetic: no float rounding).
    const int above = (highAlarmTenths * 11 + 9) / 10;
    // At least one tenth above and at most 32767: a high alarm of 200 gives (2200 + 9) / 10 = 220,
    // a high alarm of 5 gives 6, and a high alarm of 0 gives 0, which the floor lifts to 1.
    return std::min(std::max(above, highAlarmTenths + 1), kAlarmTestMaxTenths);
}

TAlarmTest::TAlarmTest(TComSGD& link, IDialogs& dialogs, AlarmTestTimings timings)
    : FLink(link), FDialogs(dialogs), FTimings(timings) {}

TAlarmTest::~TAlarmTest() {
    try {
        Abandon();
    } catch (...) {
        // A destructor never throws.
    }
}

double TAlarmTest::Elapsed() const {
    if (FStage == AlarmStage::Idle) return 0;
    return std::chrono::duration<double>(clock() - FSimStart).count();
}

void TAlarmTest::Changed() {
    if (OnChange) OnChange();
}

bool TAlarmTest::Begin(std::optional<int> valueTenths) {
    // A second Begin during a run starts nothing and reports the run as going on.
    if (Running()) return true;
    FOutcome = AlarmOutcome{};
    FIdentityRead = false;
    FRequested = AlarmEnd::None;
    FReconnect = false;
    uint8_t status = 0;
    try {
        status = FLink.OpenUSB(LastComPort, FTimings.connectTimeout);
        FPortOpen = true;
    } catch (const std::exception&) {
        // A port that cannot be opened: the start fails like a port error.
        try {
            FLink.ComClose();
        } catch (...) {}
        FPortOpen = false;
        status = stPortError;
    }
    RSGDIdenty identity{};
    // Each step runs only while all earlier ones succeeded, so status holds the first failure.
    if (status == 0) status = FLink.RequireIdenty(identity);
    if (status == 0) {
        FOutcome.identity = identity;
        FIdentityRead = true;
        NoteFleetIdentity(identity);
        status = CheckProduct(identity.mPID, kProductId);
    }
    RSGDGasCFG gas{};
    if (status == 0) status = FLink.ReadGasCFGData(gas);
    // A start failure ends as StartFailed with the first failing status; the port is closed only
    // if it was opened.
    if (status != 0) {
        FOutcome.end = AlarmEnd::StartFailed;
        FOutcome.status = status;
        if (FPortOpen) FLink.CloseUSB(status);
        FPortOpen = false;
        Finish();
        return false;
    }
    FOutcome.highAlarmTenths = gas.mAlarmHigh;
    FOutcome.valueTenths = valueTenths.value_or(DefaultAlarmTestTenths(gas.mAlarmHigh));
    // For a high alarm of 50, a value of 50 is refused and 51 goes on; the link then closes with
    // status 0.
    if (FOutcome.valueTenths <= FOutcome.highAlarmTenths ||
        FOutcome.valueTenths > kAlarmTestMaxTenths) {
        // Nothing is simulated: a value at or below the high alarm tests nothing.
        FOutcome.end = AlarmEnd::Refused;
        FLink.CloseUSB(0);
        FPortOpen = false;
        Finish();
        return false;
    }

    // From the first simulation frame on, the detector may be simulating: every way out
    // goes through simulation off.
    FOutcome.simulationSent = true;
    // The clock starts before the first frame, so Elapsed and the watch time count from simulation
    // on.
    FSimStart = clock();
    FStage = AlarmStage::Watching;
    status = FLink.WriteSimulData(kSimulationOn, 0);
    if (status == 0)
        status = FLink.WriteSimulData(kSimulationGas, static_cast<uint16_t>(FOutcome.valueTenths));
    // If either frame fails, the run still returns true: it must keep stepping so that the
    // switch-off stage reconnects and sends off.
    if (status != 0) {
        StartSwitchOff(AlarmEnd::LinkFailure, status);
        return true;
    }
    FNextRead = clock();
    Changed();
    return true;
}

void TAlarmTest::RequestEnd(AlarmEnd why) {
    // Only stored: Step turns it into a switch-off while watching, and AskStep uses it as the end
    // after the question.
    if (FStage == AlarmStage::Watching || FStage == AlarmStage::Asking) FRequested = why;
}

std::optional<AlarmTime> TAlarmTest::Step() {
    if (!Running()) return std::nullopt;
    // A re-entrant call changes nothing and asks to be called again after offPause.
    if (FInStep) return clock() + FTimings.offPause;
    FInStep = true;
    std::optional<AlarmTime> next;
    try {
        const AlarmTime now = clock();
        // A requested end is turned into switch-off before the stage switch, so this Step already
        // runs the switch-off stage.
        if (FRequested != AlarmEnd::None && FStage == AlarmStage::Watching) {
            StartSwitchOff(FRequested, 0);
            FRequested = AlarmEnd::None;
        }
        switch (FStage) {
        case AlarmStage::Watching:
            next = WatchStep(now);
            break;
        case AlarmStage::Asking:
            next = AskStep(now);
            break;
        case AlarmStage::SwitchOff:
            next = OffStep(now);
            break;
        default:
            break;
        }
    } catch (...) {
        FInStep = false;
        throw;
    }
    FInStep = false;
    return next;
}

void TAlarmTest::StartSwitchOff(AlarmEnd why, uint8_t failure) {
    // Only the first failure's status is kept; any failure makes the next off try rebuild the
    // link, while a zero failure keeps the open one.
    if (failure != 0 && FOutcome.status == 0) FOutcome.status = failure;
    if (failure != 0) FReconnect = true;
    FOutcome.end = why;
    FStage = AlarmStage::SwitchOff;
    FOffStart = clock();
    FNextOff = FOffStart;
    Changed();
}

std::optional<AlarmTime> TAlarmTest::WatchStep(AlarmTime now) {
    if (now < FNextRead) return FNextRead;
    RSensorLog reading{};
    const uint8_t status = FLink.RequireSensor(reading, 0);
    if (status != 0) {
        StartSwitchOff(AlarmEnd::LinkFailure, status);
        return clock();
    }
    const double seconds = Elapsed();
    if (OnReading) OnReading(reading, seconds);
    // The question follows only when asking is on and no end was requested; otherwise the
    // requested end, or Verdict, goes straight to switch-off.
    if (reading.mAlarm & kHighAlarmBit) {
        FOutcome.alarmRaised = true;
        FOutcome.alarmSeconds = seconds;
        if (ask && FRequested == AlarmEnd::None) {
            FStage = AlarmStage::Asking;
            Changed();
        } else {
            StartSwitchOff(FRequested != AlarmEnd::None ? FRequested : AlarmEnd::Verdict, 0);
        }
        return clock();
    }
    // Checked after the reading, so with the defaults the reading at about 10 s is still looked at
    // for the alarm.
    if (clock() - FSimStart >= FTimings.watch) {
        StartSwitchOff(AlarmEnd::NoAlarm, 0);
        return clock();
    }
    // Counted from after the exchange, so poll is the gap between readings, not a fixed rate.
    FNextRead = clock() + FTimings.poll;
    return FNextRead;
}

std::optional<AlarmTime> TAlarmTest::AskStep(AlarmTime) {
    // LangText: 151 159
    FOutcome.confirmed = FDialogs.Question(LangText(151), LangText(159));
    StartSwitchOff(FRequested != AlarmEnd::None ? FRequested : AlarmEnd::Verdict, 0);
    FRequested = AlarmEnd::None;
    return clock();
}

uint8_t TAlarmTest::Reconnect() {
    // With the port still open only the handshake is repeated; only a port error closes and
    // reopens the port.
    if (FPortOpen) {
        const uint8_t status = FLink.Connect(FTimings.connectTimeout);
        if (status != stPortError) return status;
        // The port itself failed (the cradle went away): open it afresh.
        FLink.ComClose();
        FPortOpen = false;
    }
    try {
        const uint8_t status = FLink.OpenUSB(LastComPort, FTimings.connectTimeout);
        FPortOpen = true;
        return status;
    } catch (const std::exception&) {
        try {
            FLink.ComClose();
        } catch (...) {}
        return stPortError;
    }
}

std::optional<AlarmTime> TAlarmTest::OffStep(AlarmTime now) {
    if (now < FNextOff) return FNextOff;
    uint8_t status = 0;
    if (FReconnect) status = Reconnect();
    if (status == 0) status = FLink.WriteSimulData(kSimulationOff, 0);
    // Only an acknowledged off ends the run as confirmed; the link closes with status 0.
    if (status == 0) {
        FOutcome.offConfirmed = true;
        FLink.CloseUSB(0);
        FPortOpen = false;
        Finish();
        return std::nullopt;
    }
    if (FOutcome.status == 0) FOutcome.status = status;
    FReconnect = true;
    // Counted from the start of switch-off: with the defaults, at most about sixty tries 0.5 s
    // apart when each fails at once, fewer when handshakes wait their timeout.
    if (clock() - FOffStart >= FTimings.offRetry) {
        // Given up: the caller says the detector may still show simulated gas.
        if (FPortOpen) FLink.CloseUSB(status);
        FPortOpen = false;
        Finish();
        return std::nullopt;
    }
    FNextOff = clock() + FTimings.offPause;
    Changed();
    return FNextOff;
}

void TAlarmTest::Abandon() {
    if (!Running()) return;
    // The callbacks are cleared first, so nothing of the departing owner is called, not even
    // OnFinished.
    OnReading = nullptr;
    OnChange = nullptr;
    OnFinished = nullptr;
    // A run still watching or asking ends as Abandoned; one already switching off keeps its
    // reason.
    if (FStage != AlarmStage::SwitchOff) StartSwitchOff(AlarmEnd::Abandoned, 0);
    while (Running()) {
        // No owner will call Step any more, so the switch-off stage is driven here until it ends
        // or gives up.
        const std::optional<AlarmTime> next = OffStep(clock());
        if (!next) break;
        if (sleepUntil)
            sleepUntil(*next);
        else
            std::this_thread::sleep_until(*next);
    }
}

void TAlarmTest::Finish() {
    FStage = AlarmStage::Done;
    const AlarmOutcome& o = FOutcome;
    // Status for the record: 0 when passed, else the first failing exchange's status, else 1; a
    // NoAlarm run with no failed exchange is recorded with 1.
    const uint8_t status = o.Passed() ? uint8_t{0} : o.status != 0 ? o.status : uint8_t{1};
    QStringList parts;
    parts << AlarmEndWord(o.end);
    // A failed start read no high alarm or value, so those parts are left out.
    if (o.end != AlarmEnd::StartFailed) {
        parts << QStringLiteral("value %1, high alarm %2")
                     .arg(FormatTenths(o.valueTenths), FormatTenths(o.highAlarmTenths));
        parts << (o.alarmRaised ? QStringLiteral("alarm HIGH after %1 s")
                                      .arg(QString::number(o.alarmSeconds, 'f', 1))
                                : QStringLiteral("no alarm"));
        if (o.confirmed)
            parts << (*o.confirmed ? QStringLiteral("buzzer, light and vibration confirmed")
                                   : QStringLiteral("buzzer, light and vibration not confirmed"));
    }
    if (o.simulationSent)
        parts << (o.offConfirmed ? QStringLiteral("simulation off")
                                 : QStringLiteral("simulation off NOT confirmed"));
    // Kept against the detector this run identified; a run that never read an identity
    // has no detector to keep it for.
    if (FIdentityRead) {
        FleetRecord record =
            FleetRecordOf(FleetAction::AlarmTest, status, parts.join(QStringLiteral(", ")));
        record.identity = o.identity;
        RecordFleet(record);
    }
    Changed();
    if (OnFinished) OnFinished(FOutcome);
}

// The sgdtool commands of the main window's workflows: identity, configuration, sensor
// readings, event log, memory dumps and the factory resets.

#include "Ansi.h"
#include "AtomicFile.h"
#include "DataLog.h"
#include "Language.h"
#include "Profile.h"
#include "StUtils.h"
#include "TerminalText.h"
#include "Tool.h"
#include "USBtoUART.h"

#include <QDateTime>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace {

QString hexBytes(const uint8_t* p, int n) {
    return HexLine(p, n).trimmed();
}

QString ascii(const uint8_t* p, int n) {
    int len = 0;
    while (len < n && p[len])
        ++len;
    return QString::fromLatin1(reinterpret_cast<const char*>(p), len);
}

void printIdentity(const RSGDIdenty& id) {
    out(QStringLiteral("product=%1").arg(id.mPID));
    out(QStringLiteral("hardware=%1").arg(FormatHwVersion(id.mHW)));
    out(QStringLiteral("firmware=%1").arg(FormatFwVersion(id.mSW)));
    out(QStringLiteral("sensor=%1").arg(id.mSensor));
    out(QStringLiteral("life=%1").arg(id.mLife));
    out(QStringLiteral("serial=") + TerminalText(ascii(id.mSerial, 10)));
}

// The user settings as the window would hold them after showing the configuration.
UserSettings settingsFromView(const ConfigView& v) {
    return EditSettings(v);
}

// What the configuration display shows, keyed by control name.
void printView(const ConfigView& v) {
    out(QStringLiteral("UserOptGasTypeLabel=") + v.gasType);
    out(QStringLiteral("UserOptVersionLabel=") + v.version);
    out(QStringLiteral("UserOptSerialLabel=") + TerminalText(v.serial));
    out(QStringLiteral("UserOptLifeLabel=") + v.life);
    // The edits hold their values within their limits, as the window's do.
    const UserSettings s = settingsFromView(v);
    out(QStringLiteral("UserOptHighAlarmSpin=") + QString::number(s.highAlarm, 'f', 1));
    out(QStringLiteral("UserOptLowAlarmSpin=") + QString::number(s.lowAlarm, 'f', 1));
    out(QStringLiteral("UserOptCalIntervalSpin=%1").arg(s.calDays));
    out(QStringLiteral("UserOptBumpIntervalSpin=%1").arg(s.bumpDays));
    out(QStringLiteral("UserOptIDEdit=") + TerminalText(v.userId));
    out(QStringLiteral("UserOptTestIntervalSpin=%1").arg(s.testHours));
    out(QStringLiteral("UserOptDispCombo=%1 %2").arg(v.dispEntry).arg(LangText(213 + v.dispEntry)));
    out(QStringLiteral("UserOptHideBumpLEDCheck=%1").arg(v.hideBumpLed ? 1 : 0));
    out(QStringLiteral("UserOptManulSelfTestCheck=%1").arg(v.manualSelfTest ? 1 : 0));
    out(QStringLiteral("FactoryOptUnitAlarmTimeLabel=") + v.alarmTime);
    out(QStringLiteral("FactoryOptUnitTotalAlarmTimeLabel=") + v.totalAlarmTime);
    out(QStringLiteral("FactoryOptUnitAlarmCountLabel=") + v.alarmCount);
    out(QStringLiteral("FactoryOptUnitTotalAlarmCountLabel=") + v.totalAlarmCount);
    out(QStringLiteral("FactoryOptUnitTestTimeLabel=") + v.testTime);
    out(QStringLiteral("FatoryOptGasLastCalLabel=") + v.lastCal);
    out(QStringLiteral("FatoryOptGasLastBumpTimerLabel=") + v.lastBump);
}

void printFields(const RSGDCFG& c) {
    const RSGDUnitCFG& u = c.mUnit;
    const RSGDGasCFG& g = c.mGas;
    auto f = [](const char* name, const QString& value) {
        out(QString::fromLatin1(name) + QLatin1Char('=') + value);
    };
    auto n = [](auto v) { return QString::number(v); };
    f("unit.mUnitFlags", n(u.mUnitFlags));
    f("unit.mUserID", hexBytes(u.mUserID, 6));
    f("unit.mSelfTestInterval", n(u.mSelfTestInterval));
    f("unit.mBattLimit", n(u.mBattLimit));
    f("unit.mBattLimitCritical", n(u.mBattLimitCritical));
    f("unit.mUnitFactoryFlags", n(u.mUnitFactoryFlags));
    f("unit.mSerialAscii", hexBytes(u.mSerialAscii, 10));
    f("unit.mHwVersion", n(u.mHwVersion));
    f("unit.mLifeRemaining", n(u.mLifeRemaining));
    f("unit.mAlarmTime", n(u.mAlarmTime));
    f("unit.mTestTime", n(u.mTestTime));
    f("unit.mTotalAlarmTime", n(u.mTotalAlarmTime));
    f("unit.mAlarmCount", n(u.mAlarmCount));
    f("unit.mTestCount", n(u.mTestCount));
    f("unit.mTotalAlarmCount", n(u.mTotalAlarmCount));
    f("unit.mTotalTestCount", n(u.mTotalTestCount));
    f("unit.mFwVersion", n(u.mFwVersion));
    f("unit.mNextEventLog", n(u.mNextEventLog));
    f("unit.mNextStausLog", n(u.mNextStausLog));
    f("unit.mLogo", hexBytes(u.mLogo, 16));
    f("unit.mCrc", n(u.mCrc));
    f("gas.mAlarmHigh", n(g.mAlarmHigh));
    f("gas.mAlarmLow", n(g.mAlarmLow));
    f("gas.mCalInterval", n(g.mCalInterval));
    f("gas.mBumpInterval", n(g.mBumpInterval));
    f("gas.mSpanGas", n(g.mSpanGas));
    f("gas.mSensorBase", n(g.mSensorBase));
    f("gas.mSensorMax", n(g.mSensorMax));
    f("gas.mDeadZone", n(g.mDeadZone));
    f("gas.mSensorType", n(g.mSensorType));
    f("gas.mTempCompSpan", hexBytes(g.mTempCompSpan, 12));
    f("gas.mTempCompZero", hexBytes(g.mTempCompZero, 12));
    f("gas.mActivationX10", n(g.mActivationX10));
    f("gas.mZero", n(g.mZero));
    f("gas.mSpan", n(g.mSpan));
    f("gas.mMinSpan", n(g.mMinSpan));
    f("gas.mMaxSpan", n(g.mMaxSpan));
    f("gas.mLastCal", n(g.mLastCal));
    f("gas.mDummyUL1", n(g.mDummyUL1));
    f("gas.mLastBump", n(g.mLastBump));
    f("gas.mLastTestPassTime", n(g.mLastTestPassTime));
    f("gas.mLastTestFailTime", n(g.mLastTestFailTime));
    f("gas.mLastTestPassAdc", n(g.mLastTestPassAdc));
    f("gas.mLastTestFailAdc", n(g.mLastTestFailAdc));
    f("gas.mTau", n(g.mTau));
    f("gas.mCrc", n(g.mCrc));
}

// write-config's arguments: an optional "--profile FILE" (anywhere), then NAME=VALUE pairs,
// which win over the profile's values. Numbers must be finite; the settings whose edits in
// the window hold whole numbers take only whole numbers, the alarm levels are written in
// tenths. The sensor's own alarm range is checked later, once the configuration has been
// read (writeConfig).
bool profileFromArgs(const QStringList& args, Profile& profile, QString& error) {
    Profile p;
    QStringList pairs;
    bool fromFile = false;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] != QLatin1String("--profile")) {
            pairs << args[i];
            continue;
        }
        if (fromFile) {
            error = QStringLiteral("--profile given twice");
            return false;
        }
        if (i + 1 >= args.size() || args[i + 1].isEmpty()) {
            error = QStringLiteral("--profile needs a FILE");
            return false;
        }
        if (!LoadProfile(args[++i], p, error)) return false;
        fromFile = true;
    }
    if (!fromFile && pairs.isEmpty()) {
        error = QStringLiteral("write-config needs at least one NAME=VALUE or --profile FILE");
        return false;
    }
    for (const QString& pair : pairs) {
        const int eq = pair.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            error = QStringLiteral("expected NAME=VALUE: ") + pair;
            return false;
        }
        if (!SetProfileValue(p, pair.left(eq), pair.mid(eq + 1), error)) return false;
    }
    profile = p;
    return true;
}

QString noArguments(const QStringList& args) {
    return args.isEmpty() ? QString() : QStringLiteral("unexpected argument: ") + args[0];
}

// "[--csv FILE]": nothing, or the option with its file.
QString csvOption(const QStringList& args) {
    if (args.isEmpty()) return {};
    if (args[0] != QLatin1String("--csv")) return QStringLiteral("unexpected argument: ") + args[0];
    if (args.size() < 2 || args[1].isEmpty()) return QStringLiteral("--csv needs a FILE");
    if (args.size() > 2) return QStringLiteral("unexpected argument: ") + args[2];
    return {};
}

// A whole number within [lo, hi]; false for anything else.
bool wholeNumber(const QString& text, int lo, int hi, int& value) {
    bool ok = false;
    value = text.toInt(&ok);
    return ok && value >= lo && value <= hi;
}

int identity(Tool& tool, const QStringList&) {
    RSGDIdenty id{};
    const uint8_t status = tool.session.CheckIdentity(0, id);
    if (status == 0) printIdentity(id);
    RecordFleet(FleetRecordOf(FleetAction::Identity, status));
    return Finish(tool, status);
}

int readConfig(Tool& tool, const QStringList&) {
    RSGDCFG cfg;
    DefaultSGDCFG(cfg);
    const uint8_t status = tool.session.ReadConfig(cfg);
    if (status == 0) {
        printView(MakeConfigView(cfg, tool.session.FCurLife, QDateTime::currentDateTime()));
        out(QStringLiteral("logo=") + TerminalText(StartTextOf(cfg.mUnit)));
        printFields(cfg);
    }
    return Finish(tool, status);
}

QString checkSettings(const QStringList& args) {
    Profile p;
    QString error;
    return profileFromArgs(args, p, error) ? QString() : error;
}

// Prints a failed write: the status line, then every field written and read.
int writeFailed(uint8_t status, const std::vector<WriteMismatch>& mismatches) {
    err(FailureText(status));
    for (const WriteMismatch& m : mismatches)
        err(QStringLiteral("sgdtool: %1: written %2, read %3").arg(m.field, m.written, m.read));
    return status;
}

// The start-up text of a profile, written and read back; the link is open and is closed
// here. Its own exit status: 0, the failing step's, or kVerifyMismatch.
int writeLogo(Tool& tool, const QString& text) {
    const StartTextWrite w = WriteStartTextVerified(tool.link, *StartTextBytes(text));
    tool.link.CloseUSB(w.status == kVerifyMismatch ? 0 : w.status);
    if (w.writeAcknowledged && !w.readBackValid) err(QStringLiteral("sgdtool: ") + LangText(580));
    if (w.status == kVerifyMismatch) {
        err(FailureText(w.status));
        err(QStringLiteral("sgdtool: logo: written \"%1\", read \"%2\"")
                .arg(TerminalText(text), TerminalText(StartTextOf(w.unit))));
        return w.status;
    }
    if (w.status != 0) {
        err(FailureText(w.status));
        return w.status;
    }
    out(QStringLiteral("logo=") + TerminalText(text));
    return 0;
}

// Whether a profile sets anything Write Device writes (or the span gas after it).
bool setsSettings(const Profile& p) {
    Profile settingsOnly = p;
    settingsOnly.logo.reset();
    return settingsOnly != Profile{};
}

int writeConfig(Tool& tool, const QStringList& args) {
    Profile profile;
    QString error;
    profileFromArgs(args, profile, error); // checked before the port was opened
    RSGDCFG cfg;
    DefaultSGDCFG(cfg);
    const uint8_t status = tool.session.ReadConfig(cfg);
    if (status != 0) return Finish(tool, status);
    // Only the start-up text: the settings are not written again.
    if (!setsSettings(profile)) return writeLogo(tool, *profile.logo);
    // The values go into what the detector holds; the alarm levels and the span gas must
    // fit the detector's sensor. Then what the window writes: the edits as they show it.
    ProfileRefusal refusal;
    RSGDCFG written;
    if (!ProfileWriteConfig(profile, cfg, written, error, &refusal)) {
        err(QStringLiteral("sgdtool: %1 must be from %2 to %3 for the detector's sensor%4: "
                           "%5; nothing was written")
                .arg(refusal.field)
                .arg(refusal.min)
                .arg(refusal.max)
                .arg(refusal.gasType.isEmpty()
                         ? QString()
                         : QStringLiteral(" (") + refusal.gasType + QLatin1Char(')'))
                .arg(refusal.value));
        tool.link.CloseUSB(0);
        return 2;
    }
    if (!AlarmsValid(written)) {
        err(LangText(503) + QLatin1Char(' ') + LangText(504));
        tool.link.CloseUSB(0);
        return 2;
    }
    const WriteVerifyResult r = WriteAndVerify(tool.session, written);
    tool.link.CloseUSB(r.status == kVerifyMismatch ? 0 : r.status);
    if (r.writeAcknowledged && !r.readBackValid) err(QStringLiteral("sgdtool: ") + LangText(580));
    if (r.status != 0) return writeFailed(r.status, r.mismatches);
    out(QStringLiteral("verified=ok"));
    // The span gas after the verified write, through the span gas change.
    if (profile.spanGas) {
        const WriteVerifyResult span = WriteSpanGasVerified(tool.link, *profile.spanGas);
        if (span.status != 0) return writeFailed(span.status, span.mismatches);
        out(QStringLiteral("spanGas=") + QString::number(*profile.spanGas, 'f', 1));
    }
    // The start-up text last, on a link of its own.
    if (profile.logo) {
        uint8_t open = 0;
        try {
            open = tool.open();
        } catch (const std::exception&) {
            tool.link.ComClose();
            open = stPortError;
        }
        if (open != 0) return Finish(tool, open);
        return writeLogo(tool, *profile.logo);
    }
    return 0;
}

QString checkSensor(const QStringList& args) {
    int mode = 0;
    if (args.isEmpty())
        return QStringLiteral("sensor needs a MODE (0 gas, 1 temperature, 2 battery)");
    if (!wholeNumber(args[0], 0, 14, mode))
        return QStringLiteral("sensor MODE must be a number from 0 to 14: ") + args[0];
    return noArguments(args.mid(1));
}

int sensor(Tool& tool, const QStringList& args) {
    RSensorLog r{};
    const uint8_t status = tool.link.RequireSensor(r, uint8_t(args[0].toInt()));
    if (status == 0)
        out(QStringLiteral("reading=%1 adc=%2 status=0x%3 alarm=0x%4")
                .arg(r.mReading)
                .arg(r.mAdc)
                .arg(r.mStatus, 2, 16, QLatin1Char('0'))
                .arg(r.mAlarm, 2, 16, QLatin1Char('0')));
    return Finish(tool, status);
}

int eventLog(Tool& tool, const QStringList& args) {
    RCommBuf memory{};
    RSGDIdenty id{};
    RSGDCFG cfg;
    DefaultSGDCFG(cfg);
    const uint8_t status = tool.session.ReadEventLog(memory, id, cfg);
    const int code = Finish(tool, status);
    if (status != 0) return code;
    if (!args.isEmpty()) {
        const auto events = DecodeEventLog(memory, LifeLimit(cfg.mUnit));
        QString error;
        if (!WriteFileAtomic(
                args[1], EventReportBytes(events, cfg, id, QDateTime::currentDateTime()), &error)) {
            err(args[1] + QStringLiteral(": ") + error);
            return 1;
        }
        out(QStringLiteral("%1 events written to %2").arg(events.size()).arg(args[1]));
    } else {
        for (int p = 0; p < memory.mData / 128; ++p)
            out(QStringLiteral("page %1: ").arg(p) + hexBytes(memory.mBuf + p * 128, 128));
    }
    return 0;
}

QString checkFile(const QStringList& args) {
    if (args.isEmpty() || args[0].isEmpty()) return QStringLiteral("eeprom-dump needs a FILE");
    return noArguments(args.mid(1));
}

int eepromDump(Tool& tool, const QStringList& args) {
    uint8_t status = 0;
    try {
        status = tool.link.ReadEEPROMData(args[0]);
    } catch (const EFileError& e) {
        err(QString::fromUtf8(e.what()));
        tool.link.CloseUSB(0);
        return 1;
    }
    return Finish(tool, status);
}

// The data-flash read's front end on a terminal: the progress as one updating line on
// standard error when it is a terminal (a few times a second), a line every eight blocks
// otherwise; SIGINT as Cancel; the failure question only when standard input is a terminal.
class DfReadHost : public IDataLogHost {
  public:
    explicit DfReadHost(TComSGD::TAskYesNo ask)
        : FAsk(std::move(ask)), FTerminal(isatty(STDERR_FILENO) != 0) {}

    void Progress(const DataLogProgress& p) override {
        const auto now = std::chrono::steady_clock::now();
        const bool last = p.bytesTotal > 0 && p.bytesDone >= p.bytesTotal;
        if (FTerminal) {
            if (!last && FLine && now - FShown < std::chrono::milliseconds(200)) return;
            FShown = now;
            QString line = QStringLiteral("\rdata flash: block %1/%2, %3 %")
                               .arg(p.blocksDone)
                               .arg(p.blocksTotal)
                               .arg(p.bytesTotal > 0 ? p.bytesDone * 100LL / p.bytesTotal : 0);
            if (p.secondsLeft >= 0 && !last)
                line += QStringLiteral(", %1 left").arg(DataLogTimeText(p.secondsLeft));
            // Blanks over what a longer line before left behind.
            std::fprintf(stderr, "%-60s", line.toUtf8().constData());
            FLine = !last;
            if (last) std::fputc('\n', stderr);
            std::fflush(stderr);
        } else if (p.blocksDone > FBlocks) {
            FBlocks = p.blocksDone;
            if (FBlocks % 8 == 0)
                err(QStringLiteral("data flash: block %1/%2").arg(FBlocks).arg(p.blocksTotal));
        }
    }
    bool CancelRequested() override { return Interrupted(); }
    bool RetryBlock() override { return FAsk && FAsk(LangText(104), LangText(105)); }
    // Ends an updating line that a stop or a failure left open.
    void EndLine() {
        if (FLine) std::fputc('\n', stderr);
        FLine = false;
    }

  private:
    TComSGD::TAskYesNo FAsk;
    bool FTerminal;
    bool FLine = false;
    int FBlocks = 0;
    std::chrono::steady_clock::time_point FShown{};
};

// The read keeps what it has when it stops part-way (Ctrl+C, a broken link): the records
// are counted, written to the CSV file when one was asked for, and the failure is told.
int dfRead(Tool& tool, const QStringList& args) {
    CatchInterrupts();
    DfReadHost host(tool.link.OnAskYesNo);
    const DataLogRead read = ReadDataLog(tool.session, host);
    host.EndLine();
    const int code = read.status;
    if (code != 0) err(FailureText(read.status));
    if (read.Partial() && !read.records.empty()) err(DataLogReadSummary(read));
    out(QStringLiteral("records=%1").arg(read.records.size()));
    if (args.isEmpty()) return code;
    QString error;
    // The same columns as the data-log window's export: a date and time after each stamp.
    if (!WriteDataLogCsv(args[1], read.records, &error, DataLogClockOf(read))) {
        err(args[1] + QStringLiteral(": ") + error);
        return code ? code : 1;
    }
    return code;
}

int logReset(Tool& tool, const QStringList&) {
    return Finish(tool, tool.session.LogReset());
}

QString checkReset(const QStringList& args) {
    static const int modes[] = {20, 26, 27, 28, 29};
    int mode = 0;
    if (args.isEmpty()) return QStringLiteral("reset needs a MODE (20, 26 power down, 27, 28, 29)");
    if (!wholeNumber(args[0], 0, 255, mode) ||
        std::find(std::begin(modes), std::end(modes), mode) == std::end(modes))
        return QStringLiteral("reset MODE must be 20, 26, 27, 28 or 29: ") + args[0];
    return noArguments(args.mid(1));
}

int reset(Tool& tool, const QStringList& args) {
    const uint8_t mode = uint8_t(args[0].toInt());
    RSGDIdenty id{};
    uint8_t status = tool.session.CheckIdentity(kProductId, id);
    if (status == 0) status = tool.link.ResetUnit(mode);
    // A detector that is switching off gets no session end.
    if (mode == kPowerDownMode) {
        RecordFleet(FleetRecordOf(FleetAction::PowerDown, PowerDownResult(status)));
        tool.link.CloseUSB(PowerDownCloseStatus(status));
        if (status != 0) err(FailureText(status));
        return status;
    }
    return Finish(tool, status);
}

// The main window's Power Down: identity first, no session end after success, an error
// reply reported as 193.
int powerDown(Tool& tool, const QStringList&) {
    const uint8_t status = tool.session.PowerDown();
    tool.link.CloseUSB(PowerDownCloseStatus(status));
    const uint8_t reported = PowerDownResult(status);
    if (reported != 0) err(FailureText(reported));
    return reported;
}

int ports(Tool&, const QStringList&) {
    const uint8_t status = FindUSBPorts();
    for (uint8_t p : USBPortList)
        out(QStringLiteral("%1 %2").arg(p).arg(PortDevicePath(p)));
    return status;
}

} // namespace

std::vector<Command> DeviceCommands() {
    return {
        {QStringLiteral("ports"),
         QStringLiteral("ports                    the bridges found: number and device path"),
         noArguments, ports, false},
        {QStringLiteral("identity"),
         QStringLiteral("identity                 the detector's identity"), noArguments, identity},
        {QStringLiteral("read-config"),
         QStringLiteral("read-config              the configuration as the main window shows it, "
                        "then every field"),
         noArguments, readConfig},
        {QStringLiteral("write-config"),
         QStringLiteral(
             "write-config [--profile FILE] [NAME=VALUE...]  user settings: highAlarm lowAlarm\n"
             "                           calDays bumpDays testHours userId display(0-2)\n"
             "                           hideBumpLed(0/1) manualSelfTest(0/1) spanGas\n"
             "                           logo (start-up text, 16 Latin-1 characters); read back\n"
             "                           and compared (exit 196 when the detector differs)"),
         checkSettings, writeConfig},
        {QStringLiteral("sensor"),
         QStringLiteral("sensor MODE              one reading: 0 gas, 1 temperature, 2 battery"),
         checkSensor, sensor},
        {QStringLiteral("event-log"),
         QStringLiteral("event-log [--csv FILE]   the event memory as pages, or the CSV report"),
         csvOption, eventLog},
        {QStringLiteral("eeprom-dump"),
         QStringLiteral("eeprom-dump FILE         the EEPROM as a CSV file"), checkFile,
         eepromDump},
        {QStringLiteral("df-read"), QStringLiteral("df-read [--csv FILE]     the data-flash log"),
         csvOption, dfRead, false},
        {QStringLiteral("log-reset"),
         QStringLiteral("log-reset                reset the detector's logs"), noArguments,
         logReset},
        {QStringLiteral("power-down"),
         QStringLiteral("power-down               switch the detector off"), noArguments,
         powerDown},
        {QStringLiteral("reset"),
         QStringLiteral("reset MODE               reset the unit (20, 26 power down, 27, 28, 29)"),
         checkReset, reset},
    };
}

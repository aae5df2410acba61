// The gas reading run: start check, acquisition state machine, sample texts, chart scroll
// rule, CSV log and calibration requests (GasReading.h).

#include "GasReading.h"

#include "Ansi.h"
#include "CsvField.h"
#include "DeviceWorkflows.h"
#include "FleetStore.h"
#include "Language.h"
#include "Settings.h"
#include "StUtils.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Text of a fixed-size ASCII field, ending early at its first zero byte.
QString fieldText(const uint8_t* bytes, int size) {
    // Counts bytes up to the first zero or up to `size`, whichever comes first, so a field filled
    // to its end with no zero is still read whole; for example "AB\0C" with size 4 gives "AB".
    // Each byte becomes one character through Latin-1.
    int n = 0;
    while (n < size && bytes[n] != 0)
        ++n;
    return QString::fromLatin1(reinterpret_cast<const char*>(bytes), n);
}

// The low two bits of a status byte give the number of decimals, 0 to 3. The other six bits are
// flags, which MakeSampleView and GasLogRowText read as bits 2 to 7.
int decimalsOf(uint8_t status) {
    return status & 0x03;
}

// Gives ten to the power of the decimals. The index is masked to 0..3 by decimalsOf, so it always
// falls inside the four-entry table.
int divisorOf(uint8_t status) {
    static const int divisors[4] = {1, 10, 100, 1000};
    return divisors[decimalsOf(status)];
}

QString countText(uint16_t adc) {
    return QString::number(adc);
}

// The count written with a decimals pattern: the integer, then zeros after the separator.
QString countWithPattern(uint16_t adc, uint8_t status) {
    const int d = decimalsOf(status);
    QString text = QString::number(adc);
    if (d > 0) text += UserLocale().decimalPoint() + QString(d, QLatin1Char('0'));
    return text;
}

constexpr auto kDay = std::chrono::hours(24);

} // namespace

// Only the interval, the link step and the display time come from the log configuration. The other
// timings keep the values a default GasRunTimings holds.
GasRunTimings GasRunTimings::From(const RLogCfg& cfg) {
    GasRunTimings t;
    t.interval = std::chrono::seconds(cfg.mLogInterval);
    t.linkStep = ms(cfg.mLogConnectTimeMs);
    t.displayTime = cfg.mLogDisplayTime;
    return t;
}

// ------------------------------------------------------------------ sample texts

QString FormatScaled(int32_t value, uint8_t status) {
    // Works on the magnitude in 64 bits, so negating the smallest int32 cannot overflow. The sign
    // is written separately and the fraction is zero-padded to d digits. With two decimals, -1234
    // gives "-12.34" and -5 gives "-0.05".
    const int d = decimalsOf(status);
    const int64_t div = divisorOf(status);
    const int64_t v = value;
    const int64_t a = v < 0 ? -v : v;
    QString text;
    if (v < 0) text += QLatin1Char('-');
    text += QString::number(a / div);
    if (d > 0) {
        text += UserLocale().decimalPoint();
        text += QStringLiteral("%1").arg(a % div, d, 10, QLatin1Char('0'));
    }
    return text;
}

// The chart value is the reading divided by the status byte's divisor as a float; for example,
// 1234 with one decimal gives 123.4.
float ScaledValue(const RSensorLog& r) {
    return static_cast<float>(r.mReading) / static_cast<float>(divisorOf(r.mStatus));
}

SampleView MakeSampleView(const RSensorLog& gas, const RSensorLog& battery,
                          const RSensorLog& temperature) {
    SampleView v;
    v.gas = ScaledValue(gas);
    // A gas reading of exactly 32767 is shown as the text OL instead of a number. Battery and
    // temperature have no such case.
    v.value[0] =
        gas.mReading == 32767 ? QStringLiteral("OL") : FormatScaled(gas.mReading, gas.mStatus);
    v.value[1] = FormatScaled(battery.mReading, battery.mStatus);
    v.value[2] = FormatScaled(temperature.mReading, temperature.mStatus);
    v.count[0] = countText(gas.mAdc);
    v.count[1] = countText(battery.mAdc);
    v.count[2] = countText(temperature.mAdc);
    // status[0..5] take status bits 2 to 7, skipping the two decimals bits. alarm[0..4] below take
    // alarm bits 0 to 4.
    for (int i = 0; i < 6; ++i)
        v.status[i] = (gas.mStatus >> (i + 2)) & 1;
    for (int i = 0; i < 5; ++i)
        v.alarm[i] = (gas.mAlarm >> i) & 1;
    return v;
}

SensorInfoView MakeSensorInfoView(const RSGDSensorInform& info) {
    SensorInfoView v;
    v.peak = info.mReadingPeak == 32767 ? QStringLiteral("OL")
                                        : FormatScaled(info.mReadingPeak, info.mStatus);
    v.selfTestTimer = QString::number(info.mSelfTestTimer);
    v.selfTestFails = QString::number(info.mSelfTestFailCount);
    return v;
}

// ------------------------------------------------------------------ history and chart

SampleHistory::SampleHistory() : FRing(kCapacity) {}

// Only the indices are reset. Old points stay in the ring but cannot be reached, because Since
// walks FCount points only.
void SampleHistory::Clear() {
    FNext = 0;
    FCount = 0;
}

// Once FCount reaches kCapacity, each new point overwrites the oldest one, which is the slot FNext
// points at.
void SampleHistory::Add(double t, float v) {
    FRing[static_cast<size_t>(FNext)] = QPointF(t, static_cast<double>(v));
    FNext = (FNext + 1) % kCapacity;
    if (FCount < kCapacity) ++FCount;
}

QList<QPointF> SampleHistory::Since(double tMin) const {
    QList<QPointF> out;
    // Index of the oldest point held. With capacity 5, FNext 2 and FCount 5, it is 2; with FNext 3
    // and FCount 3, it is 0. Points come out oldest first, and those before tMin are dropped.
    const int first = (FNext - FCount + kCapacity) % kCapacity;
    for (int i = 0; i < FCount; ++i) {
        const QPointF& p = FRing[static_cast<size_t>((first + i) % kCapacity)];
        if (p.x() >= tMin) out.append(p);
    }
    return out;
}

// Gives one of three outcomes: a value at or above 10000 is left off the chart; a point inside the
// axis is added as it is; a point past the axis end moves the axis and asks for a full replot.
ChartUpdate ChartStep(const SampleHistory& history, ChartAxis& axis, double x, float v,
                      double displayTime) {
    ChartUpdate u;
    // Returns only the current axis and sets no kind; the axis is not moved.
    if (v >= 10000.0f) {
        u.axis = axis;
        return u;
    }
    if (x <= axis.max) {
        u.kind = ChartUpdate::Add;
        u.point = QPointF(x, static_cast<double>(v));
        u.axis = axis;
        return u;
    }
    // Steps the axis end forward by a tenth of the display time until it passes x. With max 60,
    // display time 60 and x 67.3, the step is 6, the end goes to 66 and then 72, and min becomes
    // 12. displayTime must be positive, or the loop never ends.
    double m = axis.max;
    const double step = displayTime / 10.0;
    while (m < x)
        m += step;
    axis.max = m;
    axis.min = m - displayTime;
    u.kind = ChartUpdate::Replot;
    // The history already holds the new point (ShowSample adds it first), so the replot includes
    // it.
    u.points = history.Since(axis.min);
    u.axis = axis;
    return u;
}

// ------------------------------------------------------------------ CSV log

QString GasLogProductLine(uint8_t irProd) {
    // irProd values 2 and 3 have their own product lines; any other value, 0 included, gives the
    // default line.
    switch (irProd) {
    case 2:
        return QStringLiteral("Merrow Labs OLU Single Gas Detector");
    case 3:
        return QStringLiteral("VELMORA nolva SG");
    default:
        return QStringLiteral("TARVISK TK350");
    }
}

// The first line, SEP= followed by the separator, tells a spreadsheet which separator the file
// uses. Text from the detector passes through CsvField with the separator's first character. Every
// line is converted by ToAnsi and ends in CR LF.
QByteArray GasLogHeaderBytes(const RSGDUnitCFG& u, uint8_t irProd) {
    const QString S = CsvSeparator();
    QStringList lines;
    lines << QStringLiteral("SEP=") + S;
    lines << LangText(307) + S + GasLogProductLine(irProd);
    lines << LangText(308) + S + LangText(309);
    lines << LangText(204) + S +
                 CsvField(fieldText(u.mSerialAscii, sizeof u.mSerialAscii), S.front());
    lines << LangText(203) + S + FormatFwVersion(u.mFwVersion);
    lines << LangText(211) + S + CsvField(fieldText(u.mUserID, sizeof u.mUserID), S.front());
    // The life-remaining line is written only when bit 0x40 of the unit factory flags is clear.
    if (!(u.mUnitFactoryFlags & 0x40)) lines << LangText(205) + S + FormatLife(u.mLifeRemaining);
    lines << LangText(310) + S + QString::number(u.mAlarmCount);
    lines << LangText(311) + S + QString::number(u.mAlarmTime);
    lines << LangText(312) + S + QString::number(u.mTestCount);
    lines << QString();
    QString titles;
    // Fifteen titles, one for each of the fifteen fields of GasLogRowText: time, reading, count,
    // six status bits, LOW, HIGH, battery value and count, temperature value and count. Each title
    // is followed by the separator, so this line ends with one.
    for (int n : {10, 313, 314, 263, 264, 265, 266, 267, 268, 41, 42, 37, 315, 38, 316})
        titles += LangText(n) + S;
    lines << titles;
    QByteArray out;
    for (const QString& line : lines)
        out += ToAnsi(line) + "\r\n";
    return out;
}

QString GasLogRowText(const QDateTime& t, const RSensorLog& gas, const RSensorLog& battery,
                      const RSensorLog& temperature) {
    const QString S = CsvSeparator();
    const QString c = TimeSeparator();
    QStringList f;
    // Month-day and hour, then minutes, seconds and milliseconds, each parted by the configured
    // TimeSeparator rather than a fixed colon.
    f << t.toString(QStringLiteral("MM-dd HH")) + c + t.toString(QStringLiteral("mm")) + c +
             t.toString(QStringLiteral("ss")) + c + t.toString(QStringLiteral("zzz"));
    f << (gas.mReading == 32767 ? QStringLiteral("OL") : FormatScaled(gas.mReading, gas.mStatus));
    f << countWithPattern(gas.mAdc, gas.mStatus);
    // Bits 2 to 7 are written as YES or left empty, the same bits MakeSampleView shows as status
    // flags.
    for (int bit = 2; bit <= 7; ++bit)
        f << ((gas.mStatus >> bit) & 1 ? QStringLiteral("YES") : QString());
    f << ((gas.mAlarm & 0x04) ? QStringLiteral("LOW") : QString());
    f << ((gas.mAlarm & 0x08) ? QStringLiteral("HIGH") : QString());
    f << FormatScaled(battery.mReading, battery.mStatus) << countText(battery.mAdc);
    f << FormatScaled(temperature.mReading, temperature.mStatus) << countText(temperature.mAdc);
    return f.join(S);
}

// The name is the cleaned serial, then "_DAT_", a twelve-digit yyMMddHHmmss stamp and ".CSV";
// serial AB123 gives "AB123_DAT_" plus the stamp plus ".CSV".
QString GasLogFileName(const RSGDIdenty& identity, const QDateTime& now) {
    // The serial number comes from the detector: only characters that are safe in a file
    // name are kept, so a garbled serial can never lead into another folder.
    return FileNameText(fieldText(identity.mSerial, sizeof identity.mSerial)) +
           QStringLiteral("_DAT_") + now.toString(QStringLiteral("yyMMddHHmmss")) +
           QStringLiteral(".CSV");
}

// Sets the failed flag and the errno text. It always returns false, so callers can return its
// result directly.
bool TGasLogFile::Fail(int err) {
    FFailed = true;
    FError = QString::fromLocal8Bit(std::strerror(err));
    return false;
}

// Resets every flag and counter first, so one object can serve run after run.
bool TGasLogFile::Create(const QString& fileName, const QByteArray& header) {
    // A name of blanks only means no log.
    FFileName = fileName.trimmed().isEmpty() ? QString() : fileName;
    FHeaderWritten = false;
    FFailed = false;
    FError.clear();
    FRowsLost = FRowsWritten = 0;
    if (FFileName.isEmpty()) return true;
    const QByteArray path = QFile::encodeName(FFileName);
    // O_TRUNC empties a file that already has the name; the mode 0644 is still reduced by the
    // umask.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Fail(errno);
    // A short write is tried once more. The errno of that second try is the one reported, such as
    // a full disk or a file size limit.
    ssize_t done = ::write(fd, header.constData(), static_cast<size_t>(header.size()));
    int err = errno;
    if (done >= 0 && done < header.size()) {
        // A size limit or a full disk part-way: the rest once more tells which.
        const ssize_t more =
            ::write(fd, header.constData() + done, static_cast<size_t>(header.size() - done));
        err = errno;
        if (more > 0) done += more;
    }
    if (done != header.size()) {
        // A torn header is no header: the file is left empty, and no row follows it.
        if (::ftruncate(fd, 0) != 0) {}
        ::close(fd);
        // EIO is reported when errno holds 0.
        return Fail(err ? err : EIO);
    }
    // A failing close also fails the header, so FHeaderWritten stays false and every later Append
    // counts its row as lost.
    if (::close(fd) != 0) return Fail(errno);
    FHeaderWritten = true;
    return true;
}

bool TGasLogFile::Append(const QString& row) {
    // No file name means logging is off, which counts as success and adds nothing to the counters.
    if (FFileName.isEmpty()) return true;
    // After a failed Create, each row is counted as lost and the file is not touched.
    if (!FHeaderWritten) {
        ++FRowsLost;
        return false;
    }
    const QByteArray bytes = ToAnsi(row) + "\r\n";
    // The file is opened and closed for each row, so no descriptor is held between samples.
    const QByteArray path = QFile::encodeName(FFileName);
    // The existing file only: a file removed during the run is reported, not made anew.
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        ++FRowsLost;
        return Fail(errno);
    }
    struct stat st {};
    // The size before the write marks where the row begins. It is -1 when fstat fails, and then no
    // cut is made.
    const off_t before = ::fstat(fd, &st) == 0 ? st.st_size : -1;
    ssize_t done = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
    int err = errno;
    if (done >= 0 && done < bytes.size()) {
        const ssize_t more =
            ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        err = errno;
        if (more > 0) done += more;
    }
    // Each failure path adds one to FRowsLost; only a complete row that closed cleanly adds to
    // FRowsWritten. The failed flag stays set, but later rows are still tried.
    if (done != bytes.size()) {
        // Part of a row: cut the file back to where the row began.
        if (done > 0 && before >= 0 && ::ftruncate(fd, before) != 0) {}
        ::close(fd);
        ++FRowsLost;
        return Fail(err ? err : EIO);
    }
    if (::close(fd) != 0) {
        ++FRowsLost;
        return Fail(errno);
    }
    ++FRowsWritten;
    return true;
}

// ------------------------------------------------------------------ start

GasStartInfo GasStartCheck(TComSGD& link, float connectTimeout) {
    GasStartInfo info;
    uint8_t status = 0;
    try {
        // An exception from OpenUSB closes the port and gives stPortError before any identity is
        // noted or cleared.
        status = link.OpenUSB(LastComPort, connectTimeout);
    } catch (const std::exception&) {
        link.ComClose();
        info.status = stPortError;
        return info;
    }
    // The noted identity is cleared before the read, so a read that fails leaves no earlier
    // detector's identity for later fleet records.
    NoteFleetIdentity(RSGDIdenty{});
    if (status == 0) status = link.RequireIdenty(info.identity);
    if (status == 0) NoteFleetIdentity(info.identity);
    if (status == 0) status = CheckProduct(info.identity.mPID, 1);
    if (status == 0) status = link.ReadUnitCFGData(info.unit);
    if (status == 0) status = link.ReadGasCFGData(info.gas);
    // CloseUSB always receives the final status, also after a failure.
    link.CloseUSB(status);
    info.status = status;
    return info;
}

// A cancel or a blank name gives an empty string, which TGasLogFile::Create treats as no log.
QString ChooseGasLogFile(IDialogs& dialogs, const RSGDIdenty& identity, const QDateTime& now,
                         QString* folderError) {
    const std::optional<QString> chosen = dialogs.SaveFile(
        LangText(419), ReadFolderSetting(QStringLiteral("DATA")), GasLogFileName(identity, now),
        QStringLiteral("Data file (*.csv)"), QStringLiteral("csv"));
    if (!chosen || chosen->trimmed().isEmpty()) return {};
    try {
        // Failing to remember the folder does not cancel the choice; it is only reported through
        // folderError, when one is given.
        WriteFolderSetting(QStringLiteral("DATA"), QFileInfo(*chosen).absolutePath());
    } catch (const ESettingsError& e) {
        if (folderError) *folderError = QString::fromUtf8(e.what());
    }
    return *chosen;
}

// ------------------------------------------------------------------ the run

GasRun::GasRun(TComSGD& link, GasRunTimings timings) : FLink(link), FTimings(timings) {}

GasRun::~GasRun() {
    try {
        Abandon();
    } catch (...) {
        // A destructor never throws; the link is closed whatever happened.
        try {
            FLink.ComClose();
        } catch (...) {}
    }
}

void GasRun::Abandon() {
    if (!FRunning) return;
    // The callbacks are dropped first, so nothing is shown while the run is torn down; Finish
    // still writes the fleet record.
    events = Events{};
    // Watch states 1 to 3: the detector took a span or calibration command and has not been
    // seen to end it.
    if (FConnected && FWatch >= 1 && FWatch <= 3) {
        const uint8_t status = FLink.GasCalibration(67);
        // A nonzero status replaces FStatus, so CloseUSB and the fleet record see it.
        if (status != 0) FStatus = status;
    }
    Finish();
}

bool GasRun::IsFatal(uint8_t s) {
    // Any nonzero status not listed here only drops the connection in LinkStep, which then tries
    // to connect again.
    return (s >= 1 && s <= 6) || s == 8 || s == 9 || s == stPortError || s >= 252;
}

double GasRun::Seconds(TimePoint from, TimePoint to) const {
    return std::chrono::duration<double>(to - from).count();
}

void GasRun::Message(const QString& text, CalColour colour) {
    if (events.calMessage) events.calMessage(text, colour);
}

void GasRun::Begin(TGasLogFile* log, uint8_t irProd) {
    FLog = log;
    FIRProd = irProd;
    FHistory.Clear();
    // An empty chart with the axis running from 0 to the display time is sent before any sample.
    FAxis = ChartAxis{0, FTimings.displayTime};
    if (events.chart) {
        ChartUpdate u;
        u.kind = ChartUpdate::Replot;
        u.axis = FAxis;
        events.chart(u);
    }
    FGas = FBattery = FTemperature = RSensorLog{};
    FInfo.reset();
    FPeakClear = false;
    FShownStatus = 0;
    FSamples = 0;
    FBtnSel = 0;
    FRefreshPending = false;
    const TimePoint now = clock();
    // Placing the due times a day in the past makes the first pass link and read at once.
    FNextLink = now - kDay;
    FNextRead = now - kDay;
    FNextInfo = now - kDay;
    FRunStart = now;
    FWatch = 0;
    FRunning = true;
    FLogStart = true;
    try {
        // An open failure is not reported here: the first Step sees its status and ends the run if
        // it is fatal.
        FStatus = FLink.OpenUSB(LastComPort, FTimings.connectTimeout);
    } catch (const std::exception&) {
        FLink.ComClose();
        FStatus = stPortError;
    }
    FConnected = FStatus == 0;
    // One fleet record per run is written, in Finish. It uses the identity noted last, for example
    // by GasStartCheck.
    FFleetPending = true;
    FFleetIdentity = LastFleetIdentity();
    FFleetStart = wallClock().toUTC();
}

void GasRun::Finish() {
    FLogStart = false;
    FRunning = false;
    FRefreshPending = false;
    FLink.CloseUSB(FStatus);
    // Finish can be reached from Abandon, Step and EndFatal; the pending flag keeps the record to
    // one.
    if (FFleetPending) {
        FFleetPending = false;
        FleetRecord r = FleetRecordOf(FleetAction::GasReading, FStatus);
        r.identity = FFleetIdentity;
        r.time = wallClock().toUTC();
        r.started = FFleetStart;
        // The detail reads, for example, "42 samples, log /path/name.CSV".
        r.detail = QStringLiteral("%1 samples").arg(FSamples);
        if (FLog && FLog->Active()) r.detail += QStringLiteral(", log ") + FLog->FileName();
        RecordFleet(r);
    }
}

std::optional<GasRun::TimePoint> GasRun::NextDue() const {
    // The order sets the priority: a refresh pause first, then a pending button or peak clear due
    // now, then the link and read times.
    if (FRefreshPending) return FRefreshDue;
    if (FBtnSel != 0 || FPeakClear) return clock();
    // While the detector is lost only the link steps try to win it back.
    TimePoint due = FConnected ? std::min(FNextLink, FNextRead) : FNextLink;
    const auto ms1 = std::chrono::milliseconds(1);
    if (FWatch == 1) due = clock();
    // One millisecond is added because WatchStep tests strictly greater than the limit, so the
    // wake-up lands just past it.
    if (FWatch == 2) due = std::min(due, FCalStart + FTimings.calStartLimit + ms1);
    if (FWatch == 3) due = std::min(due, FCalStart + FTimings.calRunLimit + ms1);
    return due;
}

std::optional<GasRun::TimePoint> GasRun::Step() {
    if (!FRunning) return std::nullopt;
    // A Step called from a callback during a pass only learns the next due time and runs nothing.
    if (FInPass) return NextDue();
    // A fatal status of the run's OpenUSB is reported at the first pass, also when Stop
    // came first.
    if (!FRefreshPending && IsFatal(FStatus)) {
        EndFatal();
        return std::nullopt;
    }
    // Stop ends the run before the next pass; a value refresh under way still completes.
    if (!FLogStart && !FRefreshPending) {
        Finish();
        return std::nullopt;
    }
    // The guard clears FInPass on every way out of the pass, exceptions included.
    struct PassGuard {
        bool& flag;
        explicit PassGuard(bool& f) : flag(f) { flag = true; }
        ~PassGuard() { flag = false; }
    } guard(FInPass);

    Resume resume = Resume::None;
    if (FRefreshPending) {
        // While the refresh pause lasts, nothing else runs in the pass.
        if (clock() < FRefreshDue) return FRefreshDue;
        resume = FResume;
        CompleteRefresh();
        // A click during the pause of a zero request is dropped with the request.
        if (resume == Resume::AfterRequest) FBtnSel = 0;
    }
    if (resume == Resume::None) {
        if (FBtnSel != 0) {
            const uint8_t sel = FBtnSel;
            // Buttons 1 to 4 map to command codes; index 0 is not used, and any other value is
            // cleared without a command.
            static const uint8_t codes[5] = {0, 66, 64, 65, 67};
            if (sel >= 1 && sel <= 4) RunGasCommand(codes[sel]);
            // The button is kept while the refresh waits; the AfterRequest resume clears it once
            // the refresh completes.
            if (FRefreshPending) {
                FResume = Resume::AfterRequest;
                return FRefreshDue;
            }
            FBtnSel = 0;
        }
        if (FPeakClear) {
            FPeakClear = false;
            ClearPeak();
        }
    }
    // The AfterWatch resume skips WatchStep, because the watch step that started the refresh
    // already ran.
    if (resume != Resume::AfterWatch) {
        WatchStep(clock());
        if (FRefreshPending) {
            FResume = Resume::AfterWatch;
            return FRefreshDue;
        }
    }
    LinkStep();
    // A fatal status ends the run in the pass that saw it, before a Stop could hide it.
    if (IsFatal(FStatus)) {
        EndFatal();
        return std::nullopt;
    }
    if (!FLogStart) {
        Finish();
        return std::nullopt;
    }
    return NextDue();
}

void GasRun::EndFatal() {
    // The fatal callback is told before Finish closes the link with that status.
    FLogStart = false;
    if (events.fatal) events.fatal(FStatus);
    Finish();
}

void GasRun::LinkStep() {
    const TimePoint now = clock();
    const bool linkDue = now >= FNextLink;
    const bool readDue = now >= FNextRead;
    // While not connected only the link time counts; a read that falls due then waits.
    if (!linkDue && !(FConnected && readDue)) return;
    if (FConnected) {
        if (readDue) {
            FStatus = FLink.RequireSensor(FGas, 0);
            if (FStatus == 0 && readBattery) FStatus = FLink.RequireSensor(FBattery, 2);
            if (FStatus == 0 && readTemperature) FStatus = FLink.RequireSensor(FTemperature, 1);
            if (FStatus == 0) ShowSample(Seconds(FRunStart, clock()));
            // The next read is set even after a failed read, so a retry waits a full interval.
            FNextRead = clock() + FTimings.interval;
            // The sensor information after the sample, timed apart from it: the next
            // sample stays one interval after this one's reads.
            if (FStatus == 0 && clock() >= FNextInfo) FStatus = ReadSensorInfo();
        } else {
            FStatus = FLink.ConnectCheck();
        }
        if (FStatus != 0) FConnected = false;
    } else {
        FStatus = FLink.Connect(FTimings.connectTimeout);
        if (FStatus == 0) FConnected = true;
    }
    // Any exchange, a read included, pushes the link check back, so no check follows straight
    // after a read.
    FNextLink = clock() + FTimings.linkStep;
}

void GasRun::ShowSample(double seconds) {
    const SampleView view = MakeSampleView(FGas, FBattery, FTemperature);
    // WatchStep reads the in-progress and failed flags from this status, so the watch sees only
    // what the last sample showed.
    FShownStatus = FGas.mStatus;
    ++FSamples;
    if (events.sample) events.sample(view, seconds);
    // The point goes into the history before ChartStep, so a replot includes it. The log row uses
    // the wall clock, while the chart uses seconds since the run started.
    FHistory.Add(seconds, view.gas);
    const ChartUpdate u = ChartStep(FHistory, FAxis, seconds, view.gas, FTimings.displayTime);
    if (u.kind != ChartUpdate::None && events.chart) events.chart(u);
    if (FLog && FLog->Active()) {
        if (!FLog->Append(GasLogRowText(wallClock(), FGas, FBattery, FTemperature)) &&
            events.logFailure)
            events.logFailure(*FLog);
    }
}

uint8_t GasRun::ReadSensorInfo() {
    RSGDSensorInform info{};
    const uint8_t status = FLink.RequireSensorInform(info);
    // The next request is timed whether or not this one succeeded, so a failing request is retried
    // only after infoInterval.
    FNextInfo = clock() + FTimings.infoInterval;
    if (status == 0) {
        FInfo = info;
        if (events.sensorInfo) events.sensorInfo(info);
    }
    // The information is an extra: when it cannot be had (a detector that does not answer
    // the request, a reply lost) the readings go on, and their own exchanges and link checks
    // find a detector that is really gone. Only a port failure ends the run.
    return IsFatal(status) ? status : 0;
}

void GasRun::ClearPeak() {
    // A failure at any step (link, command, or reading the information back) is reported once
    // through peakClearFailed.
    uint8_t status = LinkReady();
    if (status == 0) status = FLink.GasCalibration(0x44);
    if (status == 0) {
        RSGDSensorInform info{};
        status = FLink.RequireSensorInform(info);
        if (status == 0) {
            FInfo = info;
            FNextInfo = clock() + FTimings.infoInterval;
            if (events.sensorInfo) events.sensorInfo(info);
        }
    }
    if (status != 0 && events.peakClearFailed) events.peakClearFailed(status);
}

uint8_t GasRun::LinkReady() {
    // Reconnects only when the check fails; FConnected is left as it is.
    uint8_t status = FLink.ConnectCheck();
    if (status != 0) status = FLink.Connect(FTimings.connectTimeout);
    return status;
}

void GasRun::RunGasCommand(uint8_t code) {
    Message(QString(), CalColour::Black);
    // Codes other than 64, 65 and 66 use the default name text.
    int nameText = 320;
    switch (code) {
    case 64:
        nameText = 317;
        break;
    case 65:
        nameText = 318;
        break;
    case 66:
        nameText = 319;
        break;
    default:
        break;
    }
    const QString name = LangText(nameText) + QStringLiteral(" ... ");
    uint8_t status = LinkReady();
    if (status == 0) status = FLink.GasCalibration(code);
    if (status == 0) {
        // Code 64 pauses for a refresh of the gas block. Codes 65 and 66 start the watch at state
        // 1 with the buttons off and the gauge at 0. Any other code moves a running watch to state
        // 4, where WatchStep turns the buttons back on.
        switch (code) {
        case 64:
            StartRefresh(name + LangText(35), CalColour::Blue, Resume::AfterRequest);
            return;
        case 65:
        case 66:
            if (events.calButtons) events.calButtons(false);
            if (events.gauge) events.gauge(0, QStringLiteral("(0)"));
            FWatch = 1;
            FCalStart = clock();
            Message(name + LangText(44), CalColour::Blue);
            return;
        default:
            if (FWatch != 0) FWatch = 4;
            Message(name + LangText(35), CalColour::Blue);
            return;
        }
    }
    if (status == stRefused)
        Message(name + LangText(45), CalColour::Red);
    else if (status == stError)
        Message(name + LangText(code == 66 ? 331 : 36), CalColour::Red);
    else
        Message(name + LangText(467), CalColour::Red);
}

void GasRun::StartRefresh(const QString& message, CalColour colour, Resume resume) {
    FLink.Kill();
    FRefreshPending = true;
    // Until FRefreshDue, Step returns that time and runs nothing else; CompleteRefresh then reads
    // the gas block again.
    FRefreshDue = clock() + FTimings.refreshWait;
    FRefreshMessage = message;
    FRefreshColour = colour;
    FResume = resume;
}

void GasRun::CompleteRefresh() {
    FRefreshPending = false;
    uint8_t status = LinkReady();
    RSGDGasCFG gas{};
    if (status == 0) status = FLink.ReadGasCFGData(gas);
    if (status == 0 && events.calValues) events.calValues(gas);
    // The message is shown even when the read fails; calValues is told only on success.
    Message(FRefreshMessage, FRefreshColour);
}

// States: 0 idle, 1 command taken, 2 waiting for the in-progress flag, 3 running, 4 done.
void GasRun::WatchStep(TimePoint now) {
    const double elapsed = Seconds(FCalStart, now);
    const bool inProgress = FShownStatus & 0x80;
    const bool failed = FShownStatus & 0x08;
    switch (FWatch) {
    case 1:
        // Forces a read in this pass, so the in-progress flag is seen as early as possible.
        FNextRead = now - kDay;
        FWatch = 2;
        break;
    case 2:
        if (inProgress) {
            Message(LangText(318) + QStringLiteral("...."), CalColour::Blue);
            FCalStart = now;
            FWatch = 3;
        } else if (now - FCalStart > FTimings.calStartLimit) {
            // RunGasCommand already sets the watch to 4 here. Its message is replaced by the one
            // on the next line.
            RunGasCommand(67);
            Message(LangText(320) + QStringLiteral(" ... ") + LangText(46), CalColour::Red);
            FWatch = 4;
        }
        break;
    case 3: {
        const long secs = std::lround(elapsed);
        if (events.gauge)
            events.gauge(static_cast<int>(std::clamp(secs, 0L, 200L)),
                         QStringLiteral("(%1)").arg(secs));
        if (inProgress && now - FCalStart > FTimings.calRunLimit) {
            RunGasCommand(67);
            Message(LangText(321) + QStringLiteral(" ... ") + LangText(46), CalColour::Red);
            FWatch = 4;
        } else if (!inProgress) {
            FWatch = 4;
            if (events.gauge) events.gauge(100, std::nullopt);
            if (failed)
                Message(LangText(24) + QStringLiteral(" ... ") + LangText(36), CalColour::Red);
            else
                StartRefresh(LangText(24) + QStringLiteral(" ... ") + LangText(35), CalColour::Blue,
                             Resume::AfterWatch);
        }
        break;
    }
    case 4:
        // State 4 remains until another command, so the buttons are turned on again on every pass.
        if (events.calButtons) events.calButtons(true);
        break;
    default:
        break;
    }
}

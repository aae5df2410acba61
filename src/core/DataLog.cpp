// The data log's read through the link, its record texts, its CSV file and the per-column
// reduction for the chart (DataLog.h).

#include "DataLog.h"

#include "Ansi.h"
#include "AtomicFile.h"
#include "Language.h"
#include "ResultMessages.h"
#include "StUtils.h"

#include <QFile>
#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <cmath>

// LangText: 11 39 40 41 42 43 263 264 265 266 267 268 483 548 549 550 551 552

namespace {

using Clock = std::chrono::steady_clock;

// These are the header names in file order; ReadDataLogCsv checks a header against the same table,
// case-insensitively.
const char* const kColumns[7] = {"Time",  "Reading",     "ADC",    "Status",
                                 "Alarm", "Temperature", "Battery"};
// The column a dated file has after "Time", and the form of its dates.
const char* const kDateColumn = "Date and time";
// The date form is fixed rather than taken from the locale, so QDateTime::fromString can read back
// what DataLogCsvBytes wrote.
const QString kDateForm = QStringLiteral("yyyy-MM-dd HH:mm:ss");
// A stamp keeps the life counter's low 28 bits.
constexpr uint32_t kStampMask = 0x0FFFFFFF;

// The low two bits of the status are the decimals code. For example, status 0x42 gives 0x42 & 3 =
// 2, so the divisor is 100.
float divisorOf(uint8_t status) {
    static const float divisors[4] = {1.0f, 10.0f, 100.0f, 1000.0f};
    return divisors[status & 3];
}

// The user's locale without group separators: one would split a CSV field, and a table
// reads better without them for these short numbers.
QLocale numberLocale() {
    QLocale numbers = UserLocale();
    // The copy is changed, not the user's locale itself.
    numbers.setNumberOptions(numbers.numberOptions() | QLocale::OmitGroupSeparator);
    return numbers;
}

// Restores the link's data-flash hooks however the read ends.
struct HookScope {
    // The four hooks are copied at construction and put back by the destructor. The lambdas that
    // ReadDataLog installs capture its locals by reference, so they must not outlive the call, and
    // this also holds when an exception leaves it.
    explicit HookScope(TComSGD& link)
        : L(link), progress(link.OnProgress), max(link.OnMaxProgress), ask(link.OnAskYesNo),
          stop(link.OnStopRequested) {}
    ~HookScope() {
        L.OnProgress = progress;
        L.OnMaxProgress = max;
        L.OnAskYesNo = ask;
        L.OnStopRequested = stop;
    }
    TComSGD& L;
    TComSGD::TOnProgressEvent progress, max;
    TComSGD::TAskYesNo ask;
    std::function<bool()> stop;
};

} // namespace

// ------------------------------------------------------------------ the read

double DataLogSecondsLeft(double elapsed, int done, int total) {
    // -1 means no estimate. None is given before one second has passed or before 1% is done; the
    // product is widened to long long so that done * 100 cannot overflow. For example, 40 s with
    // 1000 of 5000 bytes done gives 40 * 4000 / 1000 = 160 s.
    if (total <= 0 || done <= 0) return -1;
    if (done >= total) return 0;
    if (elapsed < 1.0 || done * 100LL < total) return -1;
    return elapsed * double(total - done) / double(done);
}

QString DataLogTimeText(double seconds) {
    // The value is rounded, and a negative input counts as 0. Under an hour the form is m:ss, so
    // 65 gives "1:05"; from an hour on it is h:mm:ss, so 3725 gives "1:02:05".
    const long s = std::max(0L, std::lround(seconds));
    const auto two = [](long v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (s >= 3600)
        return QString::number(s / 3600) + QLatin1Char(':') + two(s / 60 % 60) + QLatin1Char(':') +
               two(s % 60);
    return QString::number(s / 60) + QLatin1Char(':') + two(s % 60);
}

DataLogRead ReadDataLog(DeviceSession& session, IDataLogHost& host,
                        std::function<Clock::time_point()> clock,
                        std::function<QDateTime()> wallClock) {
    // Tests can pass their own clocks; without them, the steady clock and the local wall time are
    // used.
    if (!clock) clock = [] { return Clock::now(); };
    if (!wallClock) wallClock = [] { return QDateTime::currentDateTime(); };
    TComSGD& link = session.Link();
    HookScope hooks(link);
    DataLogRead read;
    DataLogProgress progress;
    Clock::time_point start{};
    bool cancelled = false;

    // Knowing the size starts a fresh progress: the counts and the start time are reset, so the
    // estimate measures only the transfer. blocksTotal rounds up, so a last partial block counts
    // as one block.
    link.OnMaxProgress = [&](int total) {
        progress = {};
        progress.bytesTotal = total;
        progress.blocksTotal = (total + kDataLogBlockBytes - 1) / kDataLogBlockBytes;
        start = clock();
        host.Progress(progress);
    };
    link.OnProgress = [&](int done) {
        progress.bytesDone = done;
        // Only whole blocks count as done.
        progress.blocksDone = done / kDataLogBlockBytes;
        const double elapsed = std::chrono::duration<double>(clock() - start).count();
        progress.secondsLeft = DataLogSecondsLeft(elapsed, done, progress.bytesTotal);
        host.Progress(progress);
    };
    // The host's answer is remembered at every ask, so the outcome can tell a stop the host asked
    // for from any other stop.
    link.OnStopRequested = [&] { return cancelled = host.CancelRequested(); };
    // After a Cancel the failure question is not asked: the read ends with what it has.
    link.OnAskYesNo = [&](const QString&, const QString&) {
        if (host.CancelRequested()) return false;
        return host.RetryBlock();
    };

    uint8_t status = 0;
    try {
        // Each step runs only when the one before it returned 0, so status keeps the first
        // failure.
        status = link.OpenUSB(LastComPort, 5.0f);
        if (status == 0) status = session.CheckIdentity(kProductId, read.identity);
        // The counter the stamps are dated against, and when it was read.
        if (status == 0) read.identityAt = wallClock();
        if (status == 0) {
            status = link.ReadDFData();
            // A moved-from vector is left in an unspecified state, so the global is cleared
            // explicitly.
            read.records = std::move(DataLogList);
            DataLogList.clear();
        }
        // A stopped read was answered to the last: it gets its session end.
        link.CloseUSB(status == stStopped ? uint8_t{0} : status);
    } catch (...) {
        // The port is closed without a session end. Any exception from the close is swallowed so
        // that the original exception is the one rethrown.
        try {
            link.ComClose();
        } catch (...) {}
        throw;
    }
    read.status = status;
    // Cancelled needs both a stopped status and a host cancel. A stop the host did not ask for, or
    // any other non-zero status, counts as Failed.
    read.outcome = status == 0                        ? DataLogRead::Complete
                   : status == stStopped && cancelled ? DataLogRead::Cancelled
                                                      : DataLogRead::Failed;
    return read;
}

QString DataLogReadSummary(const DataLogRead& read) {
    const QString count =
        LangText(548) + QStringLiteral(": ") + QString::number(read.records.size());
    if (read.outcome == DataLogRead::Complete) return count;
    // Carriage returns in the result box text become spaces, so the summary fits on one line. When
    // that text is empty, the status text is used instead.
    QString why =
        read.outcome == DataLogRead::Cancelled
            ? LangText(483)
            : ResultBoxText(ResultFor(read.status)).replace(QLatin1Char('\r'), QLatin1Char(' '));
    if (why.isEmpty()) why = ResultStatusText(ResultFor(read.status), QString()).trimmed();
    // With no records, the count of zero is left out and only the reason is shown.
    if (read.records.empty()) return why;
    if (!why.isEmpty() && !why.back().isPunct()) why += QLatin1Char('.');
    return count + QStringLiteral(" - ") + why + QLatin1Char(' ') + LangText(549);
}

// ------------------------------------------------------------------ dates

uint32_t DataLogClock::Elapsed(uint32_t stamp) const {
    // The unsigned subtraction is masked to 28 bits, so a counter that wrapped still gives the
    // right distance. For example, life 0x0FFFFFF0 and stamp 0x10 give 0xF0000020 & mask = 0x20,
    // which is 32.
    return (stamp - life) & kStampMask;
}

double DataLogClock::AxisOf(uint32_t stamp) const {
    if (!dated) return double(stamp);
    // A dated axis is in seconds since the epoch: the wall time of the identity read minus the
    // stamp's distance from the life counter. A smaller distance therefore lies further right.
    return double(now.toMSecsSinceEpoch()) / 1000.0 - double(Elapsed(stamp));
}

QDateTime DataLogClock::DateOf(uint32_t stamp) const {
    // An undated clock gives an invalid date, and DataLogDateText turns that into empty text.
    if (!dated) return {};
    // The event report's conversion, on the 28-bit difference.
    return StampDateTime(Elapsed(stamp), 0, now);
}

DataLogClock DataLogClockOf(const DataLogRead& read) {
    DataLogClock clock;
    // Without the wall time of the identity read, the clock stays undated and the chart uses raw
    // stamps.
    if (!read.identityAt.isValid()) return clock;
    clock.dated = true;
    clock.life = read.identity.mLife;
    clock.now = read.identityAt;
    return clock;
}

QString DataLogDateText(const QDateTime& t) {
    if (!t.isValid()) return {};
    return FormatReportDate(t, DateFormatIndex) + QLatin1Char(' ') + FormatReportTime(t);
}

// ------------------------------------------------------------------ records as text

bool DataLogOverRange(const RSGDDataLog& r) {
    return r.mReading >= kDataLogOverRange;
}

QString DataLogReadingText(const RSGDDataLog& r) {
    if (DataLogOverRange(r)) return LangText(552);
    // The number of decimals is the status's decimals code, the same code that divisorOf uses.
    return numberLocale().toString(double(r.mReading), 'f', r.mStatus & 3);
}

QString DataLogAlarmText(uint8_t alarm) {
    // HIGH, LOW, STEL, TWA, MULTI: the most pressing first.
    static const std::pair<uint8_t, int> names[] = {
        {0x08, 42}, {0x04, 41}, {0x02, 40}, {0x01, 39}, {0x10, 43}};
    QStringList out;
    for (const auto& [bit, text] : names)
        if (alarm & bit) out << LangText(text);
    return out.join(QStringLiteral(", "));
}

QString DataLogStatusText(uint8_t status) {
    QStringList out;
    // Bits 0 and 1 hold the decimals code, so the texts start at bit 2; bit 2 maps to 263 and bit
    // 7 to 268.
    for (int bit = 2; bit < 8; ++bit)
        if (status & (1 << bit)) out << LangText(261 + bit); // 263 .. 268
    return out.join(QStringLiteral(", "));
}

// ------------------------------------------------------------------ CSV

QByteArray DataLogCsvBytes(const std::vector<RSGDDataLog>& records, const DataLogClock& clock) {
    const QString S = CsvSeparator();
    const QLocale numbers = numberLocale();
    QStringList header;
    for (const char* c : kColumns) {
        header << QString::fromLatin1(c);
        // The date column goes right after "Time" and only for a dated clock; the reader looks for
        // it at index 1.
        if (clock.dated && header.size() == 1) header << QString::fromLatin1(kDateColumn);
    }
    // The first line "SEP=x" names the separator, and ReadDataLogCsv reads it back to split the
    // lines.
    QByteArray bytes =
        ToAnsi(QStringLiteral("SEP=") + S) + "\r\n" + ToAnsi(header.join(S)) + "\r\n";
    bytes.reserve(bytes.size() + qsizetype(records.size()) * 40);
    for (const RSGDDataLog& r : records) {
        // Numbers use the user's locale, so the decimal separator may be a comma; parseDecimal
        // accepts both. The reading keeps 7 significant digits, the temperature whole degrees and
        // the battery two decimals.
        const QString line =
            QString::number(r.mTime) + S +
            (clock.dated ? clock.DateOf(r.mTime).toString(kDateForm) + S : QString()) +
            numbers.toString(double(r.mReading), 'g', 7) + S + QString::number(r.mADC) + S +
            QString::number(r.mStatus) + S + QString::number(r.mAlarm) + S +
            numbers.toString(double(r.mTemperature), 'f', 0) + S +
            numbers.toString(double(r.mBattery), 'f', 2);
        bytes += ToAnsi(line);
        bytes += "\r\n";
    }
    return bytes;
}

bool WriteDataLogCsv(const QString& fileName, const std::vector<RSGDDataLog>& records,
                     QString* error, const DataLogClock& clock) {
    // The bytes are built whole first and then handed to WriteFileAtomic; what failed goes to
    // *error.
    return WriteFileAtomic(fileName, DataLogCsvBytes(records, clock), error);
}

namespace {

// A decimal number with a point or a comma as decimal separator; no group separators, no
// exponent, no blanks inside.
bool parseDecimal(QString text, double& value) {
    // A comma is turned into a point and the text is parsed in the C locale, so "-1,5" and "-1.5"
    // both give -1.5. Only ASCII digits, at most one separator and a sign in first place are
    // accepted, and at most 24 characters.
    text = text.trimmed();
    if (text.isEmpty() || text.size() > 24) return false;
    int separators = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char(',') || c == QLatin1Char('.')) {
            ++separators;
            text[i] = QLatin1Char('.');
        } else if (!(c.isDigit() && c.unicode() < 128) &&
                   !(i == 0 && (c == QLatin1Char('-') || c == QLatin1Char('+')))) {
            return false;
        }
    }
    if (separators > 1) return false;
    bool ok = false;
    value = QLocale::c().toDouble(text, &ok);
    return ok && std::isfinite(value);
}

// Only ASCII digits and '-' are let through; toLongLong then rejects a '-' that is not in first
// place, as in "1-2". The value must lie within lo..hi.
bool parseWhole(const QString& text, long long lo, long long hi, long long& value) {
    bool ok = false;
    const QString t = text.trimmed();
    for (QChar c : t)
        if (!(c.isDigit() && c.unicode() < 128) && c != QLatin1Char('-')) return false;
    value = t.toLongLong(&ok);
    return ok && value >= lo && value <= hi;
}

} // namespace

bool ReadDataLogCsv(const QByteArray& bytes, std::vector<RSGDDataLog>& records,
                    DataLogCsvError& error, DataLogClock* clock) {
    // Records and clock are reset first. fail clears the records again, so the caller never gets a
    // part of a file.
    records.clear();
    if (clock) *clock = {};
    QString text = FromAnsi(bytes);
    // A leading byte order mark is dropped. Each line loses a trailing '\r', so both CRLF and LF
    // files read.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    const QStringList lines = text.split(QLatin1Char('\n'));
    auto fail = [&](int line, const QString& column, QString what) {
        what = what.trimmed();
        if (what.size() > 60) what = what.left(57) + QStringLiteral("...");
        error = {line, column, what};
        records.clear();
        return false;
    };
    auto lineAt = [&](qsizetype i) {
        QString l = lines[i];
        if (l.endsWith(QLatin1Char('\r'))) l.chop(1);
        return l;
    };

    qsizetype at = 0;
    QChar sep;
    // "SEP=x" names the separator; without it the header line shows which one is used.
    if (!lines.isEmpty() && lineAt(0).startsWith(QLatin1String("SEP="), Qt::CaseInsensitive)) {
        const QString l = lineAt(0);
        // The SEP line must be exactly "SEP=" plus one character; the prefix is matched
        // case-insensitively.
        if (l.size() != 5) return fail(1, QString(), l);
        sep = l[4];
        at = 1;
    }
    if (at >= lines.size()) return fail(int(at) + 1, QString(), QString());
    const QString headerLine = lineAt(at);
    if (sep.isNull()) {
        // Without a SEP line, the first of comma, semicolon and tab found in the header is the
        // separator; the column names contain none of them.
        for (QChar c : {QLatin1Char(','), QLatin1Char(';'), QLatin1Char('\t')})
            if (headerLine.contains(c)) {
                sep = c;
                break;
            }
        if (sep.isNull()) return fail(int(at) + 1, QString(), headerLine);
    }
    QStringList header = headerLine.split(sep);
    // A dated file has its date column after the time stamp; the rest is read alike.
    const bool dated = header.size() == 8 && header[1].trimmed().compare(QLatin1String(kDateColumn),
                                                                         Qt::CaseInsensitive) == 0;
    // With the date column removed, a dated header is checked against the same seven names as an
    // undated one.
    if (dated) header.removeAt(1);
    bool headerOk = header.size() == 7;
    for (int c = 0; headerOk && c < 7; ++c)
        headerOk =
            header[c].trimmed().compare(QLatin1String(kColumns[c]), Qt::CaseInsensitive) == 0;
    if (!headerOk) return fail(int(at) + 1, QString(), headerLine);
    // The newest record (the smallest stamp) and its date: the clock of the file.
    bool haveNewest = false;
    uint32_t newestStamp = 0;
    QDateTime newestDate;

    for (qsizetype i = at + 1; i < lines.size(); ++i) {
        const QString l = lineAt(i);
        // Line numbers in errors are 1-based file lines, counting the SEP and header lines.
        const int lineNo = int(i) + 1;
        if (l.trimmed().isEmpty()) continue;
        QStringList f = l.split(sep);
        if (f.size() != (dated ? 8 : 7)) return fail(lineNo, QString(), l);
        QDateTime date;
        if (dated) {
            date = QDateTime::fromString(f[1].trimmed(), kDateForm);
            if (!date.isValid()) return fail(lineNo, QString::fromLatin1(kDateColumn), f[1]);
            f.removeAt(1);
        }
        auto column = [&](int c) { return QString::fromLatin1(kColumns[c]); };
        long long time = 0, adc = 0, status = 0, alarm = 0;
        double reading = 0, temperature = 0, battery = 0;
        // Each field must fit what the detector stores: a 28-bit stamp, a 12-bit ADC, bytes for
        // status and alarm, temperature -128..127 and battery 2.0..4.555 V.
        if (!parseWhole(f[0], 0, 0x0FFFFFFF, time)) return fail(lineNo, column(0), f[0]);
        if (!parseDecimal(f[1], reading)) return fail(lineNo, column(1), f[1]);
        if (!parseWhole(f[2], 0, 4095, adc)) return fail(lineNo, column(2), f[2]);
        if (!parseWhole(f[3], 0, 255, status)) return fail(lineNo, column(3), f[3]);
        if (!parseWhole(f[4], 0, 255, alarm)) return fail(lineNo, column(4), f[4]);
        if (!parseDecimal(f[5], temperature) || temperature < -128 || temperature > 127)
            return fail(lineNo, column(5), f[5]);
        if (!parseDecimal(f[6], battery) || battery < 2.0 || battery > 4.555)
            return fail(lineNo, column(6), f[6]);

        RSGDDataLog r{};
        r.mTime = static_cast<uint32_t>(time);
        r.mADC = static_cast<uint16_t>(adc);
        r.mStatus = static_cast<uint8_t>(status);
        r.mAlarm = static_cast<uint8_t>(alarm);
        // The detector's steps: a raw reading of whole units of its decimals (32767 over
        // range), whole degrees and hundredths of a volt; on them a value read back is the
        // very number the read decoded.
        if (reading >= double(kDataLogOverRange)) {
            // Any value at or above the over-range mark is stored as the mark itself.
            r.mReading = kDataLogOverRange;
        } else {
            // The value is rounded to the detector's step. For example, status 2 and 12.344 give
            // 1234.4, rounded to 1234, then 12.34. 32767 is left out of range because it marks
            // over range.
            const double raw = std::round(reading * double(divisorOf(r.mStatus)));
            if (raw < -32768 || raw > 32766) return fail(lineNo, column(1), f[1]);
            r.mReading = static_cast<float>(raw) / divisorOf(r.mStatus);
        }
        r.mTemperature = static_cast<float>(std::lround(temperature));
        // The battery is rounded to hundredths above 2 V: 3.456 gives 145.6, rounded to 146, then
        // 1.46 + 2 = 3.46.
        r.mBattery = static_cast<float>(std::lround((battery - 2.0) * 100.0)) / 100.0f + 2.0f;
        records.push_back(r);
        // The record with the smallest stamp is the newest. Its stamp and date become the clock's
        // life and now, and the others are dated by their distance from it.
        if (dated && (!haveNewest || r.mTime < newestStamp)) {
            haveNewest = true;
            newestStamp = r.mTime;
            newestDate = date;
        }
    }
    // An undated file, or a dated file with no records, leaves the clock as reset: undated.
    if (clock && haveNewest) {
        clock->dated = true;
        clock->life = newestStamp;
        clock->now = newestDate;
    }
    return true;
}

QString DataLogCsvErrorText(const DataLogCsvError& error) {
    QString where = LangText(551) + QLatin1Char(' ') + QString::number(error.line);
    if (!error.column.isEmpty()) where += QStringLiteral(", ") + error.column;
    // The text shown was already trimmed and cut to 60 characters by fail.
    return LangText(550) + QLatin1Char('\r') + where + QStringLiteral(": \"") + error.text +
           QLatin1Char('"');
}

bool LoadDataLogCsv(const QString& fileName, std::vector<RSGDDataLog>& records, QString* message,
                    DataLogClock* clock) {
    QFile file(fileName);
    // A data log of the whole flash is about 4 MB; a file far larger is no data log.
    constexpr qint64 kLimit = 64LL * 1024 * 1024;
    if (!file.open(QIODevice::ReadOnly)) {
        if (message) *message = fileName + QLatin1Char('\r') + file.errorString();
        return false;
    }
    // The size is checked before readAll, so a huge file is never loaded into memory.
    if (file.size() > kLimit) {
        if (message) *message = LangText(550) + QLatin1Char('\r') + fileName;
        return false;
    }
    DataLogCsvError error;
    if (!ReadDataLogCsv(file.readAll(), records, error, clock)) {
        if (message) *message = DataLogCsvErrorText(error);
        return false;
    }
    return true;
}

QString DataLogFileName(const RSGDIdenty& identity, const QDateTime& now, bool partial) {
    int n = 0;
    // The serial array need not end with a NUL: the scan stops at the first NUL or at the array's
    // end.
    while (n < int(sizeof identity.mSerial) && identity.mSerial[n] != 0)
        ++n;
    const QString serial = QString::fromLatin1(reinterpret_cast<const char*>(identity.mSerial), n);
    return FileNameText(serial) + QStringLiteral("_DATALOG_") +
           (partial ? QStringLiteral("PARTIAL_") : QString()) +
           now.toString(QStringLiteral("yyMMddHHmmss")) + QStringLiteral(".CSV");
}

// ------------------------------------------------------------------ chart reduction

std::vector<DataLogColumn> ReduceDataLog(const std::vector<RSGDDataLog>& records, double from,
                                         double to, int columns, const DataLogClock& clock) {
    // Empty columns are returned when columns <= 0 or when the range is empty; !(to > from) also
    // catches a NaN bound.
    std::vector<DataLogColumn> out(static_cast<size_t>(std::max(columns, 0)));
    if (columns <= 0 || !(to > from)) return out;
    const double span = to - from;
    for (const RSGDDataLog& r : records) {
        const double t = clock.AxisOf(r.mTime);
        // The range is half-open: a record exactly at `to` is left out.
        if (t < from || t >= to) continue;
        // Multiplied before divided: whole time stamps on a column's edge land exactly.
        const int i = std::min(columns - 1, static_cast<int>((t - from) * columns / span));
        DataLogColumn& c = out[static_cast<size_t>(i)];
        ++c.count;
        c.alarm |= r.mAlarm;
        c.status |= r.mStatus;
        // An over-range reading only sets the flag. min and max come from in-range readings alone,
        // and the first of them starts both.
        if (DataLogOverRange(r)) {
            c.overRange = true;
        } else if (!c.inRange) {
            c.inRange = true;
            c.min = c.max = r.mReading;
        } else {
            c.min = std::min(c.min, r.mReading);
            c.max = std::max(c.max, r.mReading);
        }
    }
    return out;
}

bool DataLogTimeRange(const std::vector<RSGDDataLog>& records, uint32_t& first, uint32_t& last) {
    if (records.empty()) return false;
    // Empty input returns false and leaves first and last untouched.
    first = last = records.front().mTime;
    for (const RSGDDataLog& r : records) {
        first = std::min(first, r.mTime);
        last = std::max(last, r.mTime);
    }
    return true;
}

// This is computed on the axis rather than from DataLogTimeRange, because a dated clock reverses
// the order: a larger stamp lies further left.
bool DataLogAxisRange(const std::vector<RSGDDataLog>& records, const DataLogClock& clock,
                      double& first, double& last) {
    if (records.empty()) return false;
    first = last = clock.AxisOf(records.front().mTime);
    for (const RSGDDataLog& r : records) {
        const double t = clock.AxisOf(r.mTime);
        first = std::min(first, t);
        last = std::max(last, t);
    }
    return true;
}

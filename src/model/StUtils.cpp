// The language text table, text and time helpers, the product check, the sensor table and
// the process-wide formatting state (StUtils.h).

#include "StUtils.h"

#include <chrono>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ctime>

namespace {
std::array<QString, kLangTextCount + 1>& table() {
    static std::array<QString, kLangTextCount + 1> t;
    return t;
}
} // namespace

const QString& LangText(int n) {
    static const QString empty;
    if (n < 1 || n > kLangTextCount) return empty;
    return table()[static_cast<size_t>(n)];
}

void SetLangText(int n, const QString& text) {
    if (n < 1 || n > kLangTextCount) return;
    table()[static_cast<size_t>(n)] = text;
}

void ClearLangText() {
    for (QString& s : table())
        s.clear();
}

// ---------------------------------------------------------------------------------------
// Life counter

bool IsOnOffModel(uint8_t unitFactoryFlags) {
    return (unitFactoryFlags & kOnOffModelFlag) != 0;
}

uint32_t LifeLimit(bool onOffModel) {
    return onOffModel ? kLifeLimitOnOff : kLifeLimit;
}

uint32_t LifeLimit(const RSGDUnitCFG& mUnit) {
    return LifeLimit(IsOnOffModel(mUnit.mUnitFactoryFlags));
}

QDateTime StampDateTime(uint32_t stamp, uint32_t counterNow, const QDateTime& now) {
    // Unsigned 32-bit difference: a stamp below the counter wraps to up to ~136 years.
    const uint32_t elapsed = stamp - counterNow;
    // At most 4.3e12 ms: fits a 64-bit count of milliseconds without loss.
    return now.addMSecs(-static_cast<qint64>(elapsed) * 1000);
}

// ---------------------------------------------------------------------------------------
// Text helpers

QString PadText(bool left, int width, QChar fill, const QString& text) {
    if (width < 0) width = 0;
    const qsizetype w = width;
    if (text.size() < w) {
        const QString pad(w - text.size(), fill);
        return left ? pad + text : text + pad;
    }
    if (text.size() > w) return text.left(w);
    return text;
}

uint8_t CheckProduct(uint8_t actual, uint8_t expected) {
    return actual == expected ? 0 : 146;
}

QString FormatHwVersion(uint8_t value) {
    return PadText(true, 3, QLatin1Char('0'), QString::number(value));
}

QString FormatFwVersion(uint8_t value) {
    return QString::number(value / 10) + QLatin1Char('.') + QString::number(value % 10);
}

void SplitLife(uint32_t seconds, uint32_t& months, uint32_t& days) {
    if (seconds > kSecondsPerMonth) {
        // 64-bit sum: near the top of the range a 32-bit sum would wrap to a few seconds.
        const uint64_t m =
            (static_cast<uint64_t>(seconds) + (kSecondsPerDay - 1)) / kSecondsPerMonth;
        months = m > 24 ? 24u : static_cast<uint32_t>(m);
        const uint32_t whole = months * kSecondsPerMonth;
        if (whole >= seconds) {
            days = 0;
        } else {
            days = (seconds - whole) / kSecondsPerDay + 1;
            if (days > 30) days = 30;
        }
    } else if (seconds > kSecondsPerDay) {
        months = 0;
        days = seconds / kSecondsPerDay + 1;
    } else {
        months = 0;
        days = 1;
    }
}

QString FormatLife(uint32_t seconds) {
    uint32_t months = 0;
    uint32_t days = 0;
    SplitLife(seconds, months, days);
    const QString dayText = QString::number(days) + QLatin1Char(' ') + LangText(2);
    if (months > 0)
        return QString::number(months) + QLatin1Char(' ') + LangText(1) + QLatin1Char(' ') +
               dayText;
    return dayText;
}

QString FormatDuration(int32_t seconds) {
    int32_t hours = 0;
    int32_t minutes = 0;
    int32_t secs = 0;
    if (seconds > 0) {
        hours = seconds / 3600;
        minutes = (seconds % 3600) / 60;
        secs = seconds % 60;
    }
    return QStringLiteral("%1:%2:%3")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(secs, 2, 10, QLatin1Char('0'));
}

QString FormatTenths(int value) {
    // Integer digits: exact, no rounding needed, and no group separators as "#0.0" has none.
    const int64_t v = value;
    const int64_t a = v < 0 ? -v : v;
    QString text;
    if (v < 0) text += QLatin1Char('-');
    text += QString::number(a / 10);
    text += UserLocale().decimalPoint();
    text += QString::number(a % 10);
    return text;
}

// ---------------------------------------------------------------------------------------
// Waiting

void SleepUntil(std::chrono::steady_clock::time_point target) {
    if (std::chrono::steady_clock::now() >= target) return;
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(target.time_since_epoch()).count();
    timespec until{};
    until.tv_sec = static_cast<time_t>(ns / 1000000000);
    until.tv_nsec = static_cast<long>(ns % 1000000000);
    // steady_clock is CLOCK_MONOTONIC here, so its time points are absolute moments of it.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {}
}

namespace {
void SleepMonotonic(int64_t ns) {
    if (ns > 0) SleepUntil(std::chrono::steady_clock::now() + std::chrono::nanoseconds(ns));
}
} // namespace

void WaitSeconds(float seconds, QEventLoop::ProcessEventsFlags flags) {
    QElapsedTimer clock; // monotonic
    clock.start();
    const int64_t totalNs = seconds > 0 && std::isfinite(seconds)
                                ? std::llround(static_cast<double>(seconds) * 1e9)
                                : 0;
    if (QCoreApplication::instance() == nullptr) {
        SleepMonotonic(totalNs);
        return;
    }
    if (totalNs <= 0) {
        QCoreApplication::processEvents(flags);
        return;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The loop may also end early (an application exit ends every loop), and a timer may
    // fire a little early; the monotonic clock decides when the wait is over.
    for (;;) {
        const int64_t leftNs = totalNs - clock.nsecsElapsed();
        if (leftNs <= 0) break;
        const int64_t ms = (leftNs + 999999) / 1000000;
        timer.start(static_cast<int>(std::min<int64_t>(ms, INT32_MAX)));
        loop.exec(flags);
        if (timer.isActive()) {
            // The loop ended before its timer: the application is quitting, and a new loop
            // would return at once again. Sleep the rest instead of spinning.
            timer.stop();
            SleepMonotonic(std::max<int64_t>(0, totalNs - clock.nsecsElapsed()));
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Sensor type table

std::vector<RSensorType> BuiltInSensorTypes() {
    return {
        {QStringLiteral("H2S"), 1, QStringLiteral("ppm"), 180, 0.0f, 100.0f},
        {QStringLiteral("CO"), 2, QStringLiteral("ppm"), 180, 0.0f, 1000.0f},
        {QStringLiteral("O2"), 4, QStringLiteral("%"), 60, 0.0f, 30.0f},
        {QStringLiteral("SO2"), 8, QStringLiteral("ppm"), 180, 0.0f, 150.0f},
    };
}

std::vector<RSensorType> SensorTypes = BuiltInSensorTypes();

int SensorTypeIndex(uint8_t code) {
    int found = -1;
    for (size_t i = 0; i < SensorTypes.size(); ++i)
        if (SensorTypes[i].mIndex == code) found = static_cast<int>(i);
    return found;
}

// ---------------------------------------------------------------------------------------
// Process-wide formatting state

namespace {
QLocale& userLocale() {
    static QLocale locale = QLocale::system();
    return locale;
}

// "2.9" converts under the locale to 2.9, i.e. its decimal separator is a point. (A
// locale that groups with a point either refuses "2.9" or reads another value.)
bool ReadsPointDecimal(const QLocale& locale) {
    bool ok = false;
    const double v = locale.toDouble(QStringLiteral("2.9"), &ok);
    return ok && std::fabs(v - 2.9) < 1e-9;
}
} // namespace

bool DotDecimal = ReadsPointDecimal(userLocale());
uint8_t DateFormatIndex = 0;
uint8_t FactoryMode = 0;

const QLocale& UserLocale() {
    return userLocale();
}

void SetUserLocale(const QLocale& locale) {
    userLocale() = locale;
    DotDecimal = ReadsPointDecimal(locale);
}

QString TimeSeparator() {
    // The text between the hour and the minute field of the locale's time format, e.g.
    // "HH:mm" -> ":", "H.mm" -> "."; quoted literals or no separator fall back to ":".
    const QString format = UserLocale().timeFormat(QLocale::ShortFormat);
    const QString fallback = QStringLiteral(":");
    qsizetype i = 0;
    while (i < format.size() && format[i] != QLatin1Char('h') && format[i] != QLatin1Char('H'))
        ++i;
    while (i < format.size() && (format[i] == QLatin1Char('h') || format[i] == QLatin1Char('H')))
        ++i;
    if (i >= format.size()) return fallback;
    const qsizetype start = i;
    while (i < format.size() && format[i] != QLatin1Char('m'))
        ++i;
    const QString sep = format.mid(start, i - start).trimmed();
    if (sep.isEmpty() || i >= format.size()) return fallback;
    for (QChar c : sep)
        if (c.isLetterOrNumber() || c == QLatin1Char('\'')) return fallback;
    return sep;
}

QChar CsvSeparator() {
    return DotDecimal ? QLatin1Char(',') : QLatin1Char(';');
}

namespace {
QString Two(int n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

QString TimeText(const QTime& t) {
    const QString sep = TimeSeparator();
    return Two(t.hour()) + sep + Two(t.minute()) + sep + Two(t.second());
}

QString DateText(const QDate& d, uint8_t idx, bool fullYear) {
    const QString year = fullYear ? QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0'))
                                  : Two(((d.year() % 100) + 100) % 100);
    const QString day = Two(d.day());
    const QString month = Two(d.month());
    const QChar dash = QLatin1Char('-');
    switch (idx) {
    case 1:
        return day + dash + month + dash + year;
    case 2:
        return month + dash + day + dash + year;
    default:
        return year + dash + month + dash + day;
    }
}
} // namespace

QString FormatClock(const QDateTime& t, uint8_t dateFormatIndex) {
    return DateText(t.date(), dateFormatIndex, false) + QLatin1Char(' ') + TimeText(t.time());
}

QString FormatReportDate(const QDateTime& t, uint8_t dateFormatIndex) {
    return DateText(t.date(), dateFormatIndex, true);
}

QString FormatReportTime(const QDateTime& t) {
    return TimeText(t.time());
}

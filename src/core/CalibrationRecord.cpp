// The calibration record: the line appended to calibrations.csv after every calibration
// sequence, whole or not at all (CalibrationRecord.h).

#include "CalibrationRecord.h"

#include "AtomicFile.h"
#include "CsvField.h"
#include "StUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <cstdlib>
#include <cstring>

namespace {

// A missing value gives an empty field rather than no field, so every line keeps the header's
// fourteen columns.
QString number(const std::optional<int>& v) {
    return v ? QString::number(*v) : QString();
}

// Tenths with a point, whatever the user's locale: the record reads the same everywhere.
QString tenths(int v) {
    // The sign is written apart from the magnitude because integer division truncates toward zero:
    // -5 gives "-0.5" here, where -5 / 10 and -5 % 10 would give "0.-5".
    const int m = std::abs(v);
    return (v < 0 ? QStringLiteral("-") : QString()) + QString::number(m / 10) + QLatin1Char('.') +
           QString::number(m % 10);
}

// The err value goes to strerror, and its text is read in the local 8-bit encoding.
QString systemError(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

// The words are fixed English whatever the user's language, so the ended column can be compared
// across machines.
QString CalEndWord(CalEnd e) {
    switch (e) {
    case CalEnd::Completed:
        return QStringLiteral("completed");
    case CalEnd::Refused:
        return QStringLiteral("refused");
    case CalEnd::Cancelled:
        return QStringLiteral("cancelled");
    case CalEnd::TimedOut:
        return QStringLiteral("time-out");
    case CalEnd::Closed:
        return QStringLiteral("closed");
    case CalEnd::LinkFailed:
        return QStringLiteral("link failure");
    case CalEnd::RecoveryStopped:
        return QStringLiteral("recovery stopped");
    }
    // Reached only for a value outside the enumerators.
    return QString();
}

QString CalibrationRecordPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/TARVISK/calibrations.csv");
}

// The column order must match the field order that CalibrationRecordLine builds.
QString CalibrationRecordHeader() {
    return QStringLiteral("time,serial,sensor,firmware,user_id,span_gas,unit,zero_before,"
                          "span_before,zero_after,span_after,final_reading,result,ended");
}

QString CalibrationRecordLine(const CalRecord& r) {
    // Text that comes from the detector or the user passes through CsvField, so a comma, a quote
    // or a leading "=" cannot shift or run a column; the date uses a fixed form, not the locale's.
    const QStringList fields{
        r.when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
        CsvField(r.serial),
        CsvField(r.sensor),
        CsvField(r.firmware),
        CsvField(r.userId),
        tenths(r.spanTenths),
        CsvField(r.unit),
        number(r.zeroBefore),
        number(r.spanBefore),
        number(r.zeroAfter),
        number(r.spanAfter),
        r.finalReading ? tenths(*r.finalReading) : QString(),
        r.result,
        CalEndWord(r.ended),
    };
    // No line end is added here; AppendCalibrationRecord adds "\n" to the header and to the line.
    return fields.join(QLatin1Char(','));
}

QString AppendCalibrationRecord(const CalRecord& r, const QString& path) {
    // Creates the data folder and its parents when missing; the result of mkpath is not checked
    // here.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The record holds a site's calibrations: a new file is readable by its owner only.
    const int err =
        AppendRow(path, (CalibrationRecordHeader() + QStringLiteral("\n")).toUtf8(),
                  (CalibrationRecordLine(r) + QStringLiteral("\n")).toUtf8(), false, 0600);
    // A non-zero err is turned into "path: system text" for the message box.
    if (err != 0) return path + QStringLiteral(": ") + systemError(err);
    return QString();
}

#pragma once
// What a finished calibration leaves behind: one line in the calibration record
// (calibrations.csv in the user's data folder) and, on request, a one-page certificate.
//
// The record is UTF-8 with a header line and the same columns in every language; fields
// are separated by "," and numbers use a point, so the file reads the same on every
// machine. Every line is one append on a descriptor opened for appending; a short write is
// cut back to the previous length, so a line is whole or absent. The append holds a lock on
// the file, so two programs finishing at once each add their line and one header. A new
// record is created readable by its owner only.

#include <QDateTime>
#include <QString>
#include <optional>

// How a sequence ended.
enum class CalEnd {
    Completed,       // the detector finished; the verdict says OK or NG
    Refused,         // the start command was answered with an error reply
    Cancelled,       // the Cancel button
    TimedOut,        // the sensor's calibration time passed
    Closed,          // the Close button during the sequence
    LinkFailed,      // the start command or the sensor status check failed
    RecoveryStopped, // Cancel or Close while the gas was being removed
};

struct CalRecord {
    QDateTime when; // local time of the end
    QString serial;
    QString sensor;
    QString firmware;
    QString userId;
    int spanTenths = 0;
    QString unit;
    std::optional<int> zeroBefore, spanBefore, zeroAfter, spanAfter; // gas block mZero, mSpan
    std::optional<int> finalReading;                                 // raw, tenths
    QString result;                                                  // "OK", "NG" or empty
    CalEnd ended = CalEnd::Completed;
};

// The word written for how a sequence ended ("completed", "cancelled", ...).
QString CalEndWord(CalEnd e);

// ~/.local/share/TARVISK/calibrations.csv (the user's data location + "/TARVISK/").
QString CalibrationRecordPath();
// The header line and a record's line, without the line end.
QString CalibrationRecordHeader();
QString CalibrationRecordLine(const CalRecord& r);
// Appends the line (and the header first when the file is new or empty). Returns an empty
// text on success, else what failed with the file name and the system's error text.
QString AppendCalibrationRecord(const CalRecord& r, const QString& path = CalibrationRecordPath());

// Writes the one-page PDF certificate in the current language's texts, with `fontName` for
// them. Returns an empty text on success, else what failed.
QString WriteCalibrationCertificate(const QString& fileName, const CalRecord& r,
                                    const QString& fontName);

#pragma once
// Write Device with read-back: the user settings are written, both configuration blocks are
// read back and every byte that was written is compared with what the detector now holds.
// A detector that acknowledges a write but keeps another value is a failure of its own
// (kVerifyMismatch), reported field by field with the value written and the value read.
//
// The same field table tells the main window which edits hold a value other than the
// detector's (the change marks): a field is changed when Write Device would write a value
// for it that differs from what the detector holds.

#include "DeviceWorkflows.h"
#include "GlobalUtils.h"

#include <QString>
#include <cstdint>
#include <vector>

// The status of a write whose read-back differs from what was written. Its status line
// text is LangText 554, its box line LangText 555 (the window adds the fields); the row
// shows no box of its own.
constexpr uint8_t kVerifyMismatch = 196; // 0xC4

// One written field the detector holds differently. `field` is the setting's name as
// sgdtool write-config and the profile file name it (highAlarm, lowAlarm, calDays,
// bumpDays, testHours, userId, display, hideBumpLed, manualSelfTest; unitFlags for the
// flag bits that no edit sets); `written` and `read` are the values in those terms
// (alarms in the sensor's unit with one decimal, intervals in days or hours, the user ID
// in quotes, flags 0 or 1).
struct WriteMismatch {
    QString field;
    QString written;
    QString read;
};

struct WriteVerifyResult {
    uint8_t status = 0; // 0, the failing step's status, or kVerifyMismatch
    std::vector<WriteMismatch> mismatches;
    // Both blocks as read back (only meaningful when the read-back succeeded: status 0 or
    // kVerifyMismatch); what the detector holds after the write.
    RSGDCFG readBack{};
    bool readBackValid = false;
    // The detector acknowledged the write; when the read-back then failed, what it holds
    // is unknown rather than unchanged (LangText 580 says so).
    bool writeAcknowledged = false;
};

// Write Device, then both blocks read back and the written fields compared. The link must
// be open. The read-back takes up to three tries per block, as Read Device does.
WriteVerifyResult WriteAndVerify(DeviceSession& session, const RSGDCFG& cfg);

// The written fields of `written` that `held` holds differently, in the order of the
// window's controls. Only the bytes Write Device sends take part (8 unit, 10 gas).
std::vector<WriteMismatch> CompareWrittenFields(const RSGDCFG& written, const RSGDCFG& held);

// The field, the value written and the value read, in the current language:
// "High Alarm: written 25.0, read 25.1".
QString MismatchText(const WriteMismatch& m);
// The caption of a field name in the current language (the window's caption for it).
QString FieldCaption(const QString& field);
// All mismatches, one line each, joined by carriage returns (as the message boxes join).
QString MismatchLines(const std::vector<WriteMismatch>& mismatches);

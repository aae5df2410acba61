#pragma once
// Configuration profiles: the user settings that Write Device writes, and optionally the
// span gas, kept in a small INI file so that one set of values can be given to detector
// after detector.
//
// File: section [PROFILE], one key per value, named as `sgdtool write-config` names them:
// highAlarm, lowAlarm (the sensor's unit, one decimal), calDays, bumpDays (whole days
// 0..365), testHours (whole hours 8..168), userId (up to 6 letters, digits, "-" or blanks;
// letters are upper-cased), display (0 sensor and life, 1 sensor reading, 2 life only),
// hideBumpLed, manualSelfTest (0 or 1), spanGas (0..100, the sensor's unit) and logo (the
// start-up text: up to 16 Latin-1 characters, StartText.h). A key that
// is left out leaves that value as the detector has it. Numbers are written with a point.
//
// The start-up text is not part of Write Device's bytes either: sgdtool write-config writes
// it with its own command and reads it back (WriteStartTextVerified).
//
// The span gas is not part of Write Device's bytes: it is applied after a verified write
// with the span gas change workflow (its own 22-byte write of the gas block, a pause of one
// second and a read-back), and the value read back is compared with the profile's.

#include "GlobalUtils.h"
#include "SGDComms.h"
#include "StartText.h"
#include "WriteVerify.h"

#include <QString>
#include <functional>
#include <optional>

struct Profile {
    std::optional<double> highAlarm;
    std::optional<double> lowAlarm;
    std::optional<int> calDays;
    std::optional<int> bumpDays;
    std::optional<int> testHours;
    std::optional<QString> userId;
    std::optional<int> display;
    std::optional<bool> hideBumpLed;
    std::optional<bool> manualSelfTest;
    std::optional<double> spanGas;
    std::optional<QString> logo;

    bool operator==(const Profile&) const = default;
};

// The section of the profile file.
inline constexpr const char* kProfileSection = "PROFILE";

// Sets one value by its key name from its text, with the checks sgdtool applies to
// NAME=VALUE: false with a one-line message in the current language naming the key, the
// accepted values and the text (in English "highAlarm must be a number from 0 to 6553.5:
// abc", "unknown setting: x").
bool SetProfileValue(Profile& profile, const QString& name, const QString& value, QString& error);

// Reads a profile file. A missing file, one without a [PROFILE] section, an unknown key or a
// value that does not parse is refused with a message naming the file and the key;
// `profile` is changed only when the whole file is sound.
bool LoadProfile(const QString& path, Profile& profile, QString& error);
// Writes the profile's set values, each key once, as a whole new file (nothing of an older
// file is kept); on failure the old file stays and `error` says why.
bool SaveProfile(const QString& path, const Profile& profile, QString& error);

// Why ApplyProfile refused: the key, the value and the limits of the detector's sensor row
// (0..100 without a row; the span gas also never beyond 0..100).
struct ProfileRefusal {
    QString field;
    double value = 0;
    double min = 0;
    double max = 0;
    QString gasType; // the sensor row's name; empty without a row
};

// Puts the profile's values into cfg (the user-setting fields only; the span gas into
// mSpanGas), after checking the alarm levels and the span gas against the sensor row of
// cfg's mSensorType. A value outside is refused: cfg stays as it was and `error` names the
// field, the value and the limits in the current language; `refusal` (when given) gets the
// same as data.
bool ApplyProfile(const Profile& profile, RSGDCFG& cfg, QString& error,
                  ProfileRefusal* refusal = nullptr);
// The refusal in the current language: "High Alarm 150.0: outside the range 0 - 100 (H2S)".
QString ProfileRefusalText(const ProfileRefusal& refusal);

// The user settings as the window's edits hold them after showing a configuration: each
// value kept within its edit's limits (the alarm levels within the sensor row's, 0..100
// without a row).
UserSettings EditSettings(const ConfigView& view);
// What Write Device writes to a detector that holds `detector` once the profile is loaded
// into the edits: the profile's values put in (ApplyProfile), the settings as the edits
// would show them, on the default configuration (BuildConfigFrom). The window and sgdtool
// write-config send exactly these bytes. False with ApplyProfile's refusal.
bool ProfileWriteConfig(const Profile& profile, const RSGDCFG& detector, RSGDCFG& written,
                        QString& error, ProfileRefusal* refusal = nullptr);

// The user settings of a configuration as the window's edits would hold them, and the
// profile of those settings (every key set; spanGas only when given).
Profile ProfileFromConfig(const RSGDCFG& cfg, std::optional<double> spanGas = std::nullopt);

// The span gas step of a profile: the span gas change workflow (it opens and closes the
// link itself, pausing one second through `pause`), then the value read back compared with
// the one written. Status 0, the failing step's, or kVerifyMismatch with field "spanGas".
WriteVerifyResult WriteSpanGasVerified(TComSGD& link, double value,
                                       const std::function<void(float seconds)>& pause = {});

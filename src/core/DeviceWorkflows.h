#pragma once
// The main window's device workflows without widgets, so that the window, the
// command-line tool and the tests run the same code: the identity check, reading and
// writing the configuration, downloading the event log, the texts the configuration
// display shows, the configuration built from the user's settings, and the event report.

#include "Dialogs.h"
#include "FleetStore.h"
#include "GlobalUtils.h"
#include "SGDComms.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <vector>

// The product this tool serves.
constexpr uint8_t kProductId = 1;

class DeviceSession {
  public:
    explicit DeviceSession(TComSGD& link) : FLink(link) {}

    // Told when the product badge is cleared, and when a device identified itself.
    std::function<void()> OnBadgeClear;
    std::function<void(const RSGDIdenty&)> OnIdentity;

    // The life counter of the last identity read; 0 until the first.
    uint32_t FCurLife = 0;

    // Clears the badge, asks the identity; on an answer shows it and keeps its counter,
    // then (product > 0) compares the product: 0, the link's status, or 146.
    uint8_t CheckIdentity(uint8_t product, RSGDIdenty& identity);
    // Identity, then the unit and the gas block with up to three tries each; cfg is
    // replaced only when both blocks were read. The link must be open.
    uint8_t ReadConfig(RSGDCFG& cfg);
    // Identity, then the first 8 bytes of the unit block and the first 10 of the gas
    // block, each write tried up to three times; the gas block only after the unit block.
    uint8_t WriteConfig(const RSGDCFG& cfg);
    // The same write, but its fleet record is handed back instead of kept, so that a caller
    // that reads the blocks back can give it the read-back's verdict first (WriteAndVerify).
    uint8_t WriteConfig(const RSGDCFG& cfg, FleetRecord& record);
    // What a read-back after a write found the detector to hold, the "before" of the next
    // write; nullptr when it could not be read, so that is unknown.
    void NoteReadBack(const RSGDCFG* held);
    // Identity, unit block, gas block, event memory (384 bytes), one try each; cfg is
    // replaced only when everything was read.
    uint8_t ReadEventLog(RCommBuf& memory, RSGDIdenty& identity, RSGDCFG& cfg);

    // Power Down: identity (product 1), then the unit reset that switches the detector off
    // (mode 26). The link must be open; close it with PowerDownCloseStatus of the result
    // and report PowerDownResult of it.
    uint8_t PowerDown();
    // Log Reset: identity (product 1), then the log reset (mode 1). The link must be open.
    uint8_t LogReset();

    TComSGD& Link() { return FLink; }

  private:
    TComSGD& FLink;
    // The fleet record of the last blocks read, the "before" of the next write.
    FleetRecord FLastRead;
};

// The unit reset mode that switches the detector off, and the status of a Power Down that
// the detector answered with an error reply.
constexpr uint8_t kPowerDownMode = 26;
constexpr uint8_t kPowerDownFailed = 193;
// The status the link is closed with after a Power Down: a detector that is switching off
// gets no session end, so success closes as "no reply" (162).
uint8_t PowerDownCloseStatus(uint8_t status);
// The status a Power Down reports: an error reply (177) from any step as 193.
uint8_t PowerDownResult(uint8_t status);

// ------------------------------------------------------------------ configuration display

// What the configuration display shows, control by control.
struct ConfigView {
    int sensorRow = -1; // row of the sensor table, -1 when none
    QString gasType;    // empty when no row
    float alarmMin = 0; // limits of the alarm edits (only meaningful with a row)
    float alarmMax = 100;
    QString version; // "  FW = 2.3,    HW = 005"
    QString serial;
    QString life;         // "ON/OFF Model" or "M <months> D <days>"
    double highAlarm = 0; // tenths / 10
    double lowAlarm = 0;
    int calDays = 0;
    int bumpDays = 0;
    QString userId;
    int testHours = 0;
    int dispEntry = 0; // 0 sensor and life, 1 sensor reading, 2 life only
    bool hideBumpLed = false;
    bool manualSelfTest = false;
    QString alarmTime, totalAlarmTime, alarmCount, totalAlarmCount;
    QString testTime, lastCal, lastBump; // stamp texts: "---", a date, "???"
};

ConfigView MakeConfigView(const RSGDCFG& cfg, uint32_t curLife, const QDateTime& now);
// Stamp text of a counter value: "---" above the limit, the date when older than the
// counter now, "???" otherwise.
QString StampText(uint32_t value, uint32_t limit, uint32_t curLife, const QDateTime& now);

// ------------------------------------------------------------------ configuration from the user

struct UserSettings {
    double highAlarm = 15.0;
    double lowAlarm = 10.0;
    double calDays = 0;
    double bumpDays = 0;
    double testHours = 20;
    QString userId;
    int dispEntry = 0;
    bool hideBumpLed = false;
    bool manualSelfTest = false;
};

// The default configuration with the user's settings put in.
RSGDCFG BuildConfigFrom(const UserSettings& s);
// The alarm check of Write Device: a high alarm below the low alarm is refused.
bool AlarmsValid(const RSGDCFG& cfg);

// ------------------------------------------------------------------ event report

// The valid entries of the 384-byte event memory (three pages of ten entries, the last 8
// bytes of each page unused), oldest first.
std::vector<RSGDEventLog> DecodeEventLog(const RCommBuf& memory, uint32_t lifeLimit);
// A detector's text made fit for a proposed file name: every character but ASCII letters,
// digits, "-" and "_" becomes "_", so that no separator, dot, control or 8-bit character
// reaches the name.
QString FileNameText(const QString& text);
// "<serial>_EVENT_YYMMDDHHNNSS.CSV", the serial number through FileNameText.
QString EventReportFileName(const RSGDIdenty& identity, const QDateTime& now);
// The whole report, in the system's 8-bit code page, lines ending CR LF.
QByteArray EventReportBytes(const std::vector<RSGDEventLog>& events, const RSGDCFG& cfg,
                            const RSGDIdenty& identity, const QDateTime& now);

// The report step of Save Event Log, after a successful download: the empty-log box, the
// save box with the proposed name in the remembered folder, the report written through a
// temporary file (a failure keeps the old file or none and is shown with the file name and
// the system's error text), and the folder remembered. Returns the file written, or empty.
QString SaveEventReport(const RCommBuf& memory, const RSGDIdenty& identity, const RSGDCFG& cfg,
                        IDialogs& dialogs, const QDateTime& now);

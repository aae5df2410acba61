// The device workflows without widgets: identity check, Read and Write Device, the event log
// download and report, and the texts of the configuration display (DeviceWorkflows.h).

#include "DeviceWorkflows.h"

#include "Ansi.h"
#include "AtomicFile.h"
#include "CsvField.h"
#include "FleetStore.h"
#include "Settings.h"
#include "StUtils.h"

#include <QFileInfo>
#include <cmath>
#include <cstring>

namespace {

// Text of a fixed-size ASCII field, ending early at its first zero byte.
QString fieldText(const uint8_t* bytes, int size) {
    // Counts bytes up to the first zero or up to `size`, whichever comes first, so a field with no
    // zero uses all `size` bytes. For example, size 6 holding 'A','B',0,… gives "AB". Latin-1
    // turns each byte into exactly one character.
    int n = 0;
    while (n < size && bytes[n] != 0)
        ++n;
    return QString::fromLatin1(reinterpret_cast<const char*>(bytes), n);
}

// Copies the four bytes with memcpy, so `p` needs no alignment, then reverses their order with
// Swap32. On a little-endian host, the bytes 12 34 56 78 give 0x12345678.
uint32_t be32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return Swap32(v);
}

// The 16-bit form of be32. On a little-endian host, the bytes 12 34 give 0x1234.
uint16_t be16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return Swap16(v);
}

// Up to three tries of one step; the result of the last try.
template <typename Step> uint8_t threeTries(Step step) {
    // The step runs once, then at most twice more while it returns non-zero. A step that fails
    // three times returns its third status, and every try runs the step's side effects again.
    uint8_t status = step();
    for (int i = 1; i < 3 && status != 0; ++i)
        status = step();
    return status;
}

} // namespace

// ------------------------------------------------------------------ device session

uint8_t DeviceSession::CheckIdentity(uint8_t product, RSGDIdenty& identity) {
    // An empty identity is noted first, so a failed RequireIdenty leaves no detector behind.
    // FCurLife changes only after a good identity. A product of 0 skips the product check. A
    // product mismatch still keeps the identity noted.
    if (OnBadgeClear) OnBadgeClear();
    NoteFleetIdentity(RSGDIdenty{}); // a failed identity leaves no detector to record against
    uint8_t status = FLink.RequireIdenty(identity);
    if (status != 0) return status;
    if (OnIdentity) OnIdentity(identity);
    FCurLife = identity.mLife;
    NoteFleetIdentity(identity);
    if (product > 0) status = CheckProduct(identity.mPID, product);
    return status;
}

uint8_t DeviceSession::ReadConfig(RSGDCFG& cfg) {
    RSGDIdenty identity{};
    // `cfg` is only overwritten when the identity and both block reads succeed. On failure the
    // caller's configuration stays as it was.
    uint8_t status = CheckIdentity(kProductId, identity);
    RSGDUnitCFG unit{};
    RSGDGasCFG gas{};
    if (status == 0) status = threeTries([&] { return FLink.ReadUnitCFGData(unit); });
    if (status == 0) status = threeTries([&] { return FLink.ReadGasCFGData(gas); });
    if (status == 0) {
        cfg.mUnit = unit;
        cfg.mGas = gas;
    }
    // A fleet record is written for failures as well. Only a success fills its blocks and becomes
    // FLastRead, which WriteConfig later uses as the before image.
    FleetRecord r = FleetRecordOf(FleetAction::ReadDevice, status);
    if (status == 0) {
        r.unitBlock = FleetUnitBytes(unit);
        r.gasBlock = FleetGasBytes(gas);
        FLastRead = r;
    }
    RecordFleet(r);
    return status;
}

// Records the write itself. The two-argument overload only fills `record`, so a caller can record
// it later.
uint8_t DeviceSession::WriteConfig(const RSGDCFG& cfg) {
    FleetRecord r;
    const uint8_t status = WriteConfig(cfg, r);
    RecordFleet(r);
    return status;
}

// With no held configuration the blocks are cleared. The next WriteConfig then finds unitBlock
// empty and writes its record without before and after blocks.
void DeviceSession::NoteReadBack(const RSGDCFG* held) {
    if (held) {
        FLastRead.unitBlock = FleetUnitBytes(held->mUnit);
        FLastRead.gasBlock = FleetGasBytes(held->mGas);
    } else {
        FLastRead.unitBlock.clear();
        FLastRead.gasBlock.clear();
    }
}

uint8_t DeviceSession::WriteConfig(const RSGDCFG& cfg, FleetRecord& record) {
    RSGDIdenty identity{};
    uint8_t status = CheckIdentity(kProductId, identity);
    // The buffers are encoded even when the identity failed. Only the first 8 unit bytes and 10
    // gas bytes are sent.
    RCommBuf unitBuf{}, gasBuf{};
    EncodeUnitCFG(cfg.mUnit, unitBuf);
    EncodeGasCFG(cfg.mGas, gasBuf);
    if (status == 0) status = threeTries([&] { return FLink.WriteUnitCFGData(unitBuf, 8); });
    if (status == 0) status = threeTries([&] { return FLink.WriteGasCFGData(gasBuf, 10); });
    // Before: the blocks last read from this detector; after: those with the written bytes.
    FleetRecord r = FleetRecordOf(FleetAction::WriteDevice, status);
    // A before image is used only when the last read came from the same serial and kept its
    // blocks.
    if (FleetSerial(FLastRead.identity) == FleetSerial(identity) &&
        !FLastRead.unitBlock.isEmpty()) {
        r.unitBefore = FLastRead.unitBlock;
        r.gasBefore = FLastRead.gasBlock;
        // After a good write, the first 8 or 10 bytes of the kept blocks are replaced and the rest
        // stays as read. FLastRead takes the new bytes, so a second write sees them as its before
        // image.
        if (status == 0) {
            r.unitBlock = r.unitBefore;
            r.unitBlock.replace(0, 8, QByteArray(reinterpret_cast<const char*>(unitBuf.mBuf), 8));
            r.gasBlock = r.gasBefore;
            r.gasBlock.replace(0, 10, QByteArray(reinterpret_cast<const char*>(gasBuf.mBuf), 10));
            FLastRead.unitBlock = r.unitBlock;
            FLastRead.gasBlock = r.gasBlock;
        }
    }
    record = r;
    return status;
}

// Unlike ReadConfig, each read here is tried once. The event memory is loaded as 384 bytes, the
// three 128-byte pages that DecodeEventLog reads.
uint8_t DeviceSession::ReadEventLog(RCommBuf& memory, RSGDIdenty& identity, RSGDCFG& cfg) {
    RSGDUnitCFG unit{};
    RSGDGasCFG gas{};
    uint8_t status = CheckIdentity(kProductId, identity);
    if (status == 0) status = FLink.ReadUnitCFGData(unit);
    if (status == 0) status = FLink.ReadGasCFGData(gas);
    if (status == 0) status = FLink.LoadEvent(cmdEventLog, memory, 384);
    if (status == 0) {
        cfg.mUnit = unit;
        cfg.mGas = gas;
    }
    FleetRecord r = FleetRecordOf(FleetAction::EventLog, status);
    if (status == 0) {
        r.unitBlock = FleetUnitBytes(unit);
        r.gasBlock = FleetGasBytes(gas);
        // The byte count is clamped to 0..384, so a wrong mData never copies past the buffer.
        r.eventMemory = QByteArray(reinterpret_cast<const char*>(memory.mBuf),
                                   std::clamp<int>(memory.mData, 0, 384));
        // FLastRead keeps the configuration blocks of this read but not the event memory.
        FLastRead = r;
        FLastRead.eventMemory.clear();
    }
    RecordFleet(r);
    return status;
}

uint8_t DeviceSession::PowerDown() {
    RSGDIdenty identity{};
    uint8_t status = CheckIdentity(kProductId, identity);
    // The fleet record takes the status through PowerDownResult. The caller gets the status
    // unchanged.
    if (status == 0) status = FLink.ResetUnit(kPowerDownMode);
    RecordFleet(FleetRecordOf(FleetAction::PowerDown, PowerDownResult(status)));
    return status;
}

uint8_t DeviceSession::LogReset() {
    RSGDIdenty identity{};
    uint8_t status = CheckIdentity(kProductId, identity);
    if (status == 0) status = FLink.LogReset(1);
    RecordFleet(FleetRecordOf(FleetAction::LogReset, status));
    return status;
}

// A success (0) is turned into stNoAnswer; every other status passes through.
uint8_t PowerDownCloseStatus(uint8_t status) {
    return status == 0 ? uint8_t{stNoAnswer} : status;
}

// Only stError is replaced, by kPowerDownFailed; all other statuses pass through.
uint8_t PowerDownResult(uint8_t status) {
    return status == stError ? kPowerDownFailed : status;
}

// ------------------------------------------------------------------ configuration display

QString StampText(uint32_t value, uint32_t limit, uint32_t curLife, const QDateTime& now) {
    if (value > limit) return QStringLiteral("---");
    if (value > curLife) return FormatClock(StampDateTime(value, curLife, now), DateFormatIndex);
    return QStringLiteral("???");
}

ConfigView MakeConfigView(const RSGDCFG& cfg, uint32_t curLife, const QDateTime& now) {
    const RSGDUnitCFG& u = cfg.mUnit;
    const RSGDGasCFG& g = cfg.mGas;
    ConfigView v;
    // A negative row means the sensor type is not in SensorTypes. Gas type and alarm range then
    // keep ConfigView's defaults.
    v.sensorRow = SensorTypeIndex(g.mSensorType);
    if (v.sensorRow >= 0) {
        const RSensorType& row = SensorTypes[static_cast<size_t>(v.sensorRow)];
        v.gasType = row.mName;
        v.alarmMin = row.mMin;
        v.alarmMax = row.mMax;
    }
    v.version = QStringLiteral("  FW = ") + FormatFwVersion(u.mFwVersion) +
                QStringLiteral(",    HW = ") + FormatHwVersion(u.mHwVersion);
    v.serial = fieldText(u.mSerialAscii, sizeof u.mSerialAscii);
    if (IsOnOffModel(u.mUnitFactoryFlags)) {
        v.life = QStringLiteral("ON/OFF Model");
    } else {
        uint32_t months = 0, days = 0;
        SplitLife(u.mLifeRemaining, months, days);
        v.life =
            QStringLiteral("%1 %2 %3 %4").arg(months).arg(LangText(1)).arg(days).arg(LangText(2));
    }
    // The alarms are held in tenths, so 125 shows as 12.5.
    v.highAlarm = g.mAlarmHigh / 10.0;
    v.lowAlarm = g.mAlarmLow / 10.0;
    // For example, 216000 s is 2.5 days and shows as 2, while 302400 s is 3.5 days and shows as 4.
    v.calDays = static_cast<int>(std::nearbyint(g.mCalInterval / 86400.0)); // halves to even
    v.bumpDays = g.mBumpInterval;
    QString id = fieldText(u.mUserID, sizeof u.mUserID);
    // Any character other than '-', an ASCII digit or an ASCII letter becomes a blank before
    // trimming, so "AB#1" shows as "AB 1".
    for (QChar& c : id) {
        const char16_t ch = c.unicode();
        const bool ok = ch == u'-' || (ch >= u'0' && ch <= u'9') || (ch >= u'A' && ch <= u'Z') ||
                        (ch >= u'a' && ch <= u'z');
        if (!ok) c = QLatin1Char(' ');
    }
    v.userId = id.trimmed();
    v.testHours = u.mSelfTestInterval;
    // Bit 0 clear gives 2. Bit 0 with bit 2 gives 1, and bit 0 alone gives 0. BuildConfigFrom
    // writes the reverse: 0 becomes 0x01, 1 becomes 0x05, 2 becomes nothing.
    v.dispEntry = !(u.mUnitFlags & 0x01) ? 2 : (u.mUnitFlags & 0x04) ? 1 : 0;
    v.hideBumpLed = u.mUnitFlags & 0x02;
    v.manualSelfTest = u.mUnitFlags & 0x08;
    v.alarmTime = QString::number(u.mAlarmTime);
    v.totalAlarmTime = QString::number(u.mTotalAlarmTime);
    v.alarmCount = QString::number(u.mAlarmCount);
    v.totalAlarmCount = QString::number(u.mTotalAlarmCount);
    const uint32_t limit = LifeLimit(u);
    v.testTime = StampText(u.mTestTime, limit, curLife, now);
    v.lastCal = StampText(g.mLastCal, limit, curLife, now);
    v.lastBump = StampText(g.mLastBump, limit, curLife, now);
    return v;
}

// ------------------------------------------------------------------ configuration from the user

RSGDCFG BuildConfigFrom(const UserSettings& s) {
    RSGDCFG cfg;
    DefaultSGDCFG(cfg);
    uint8_t flags = 0;
    if (s.hideBumpLed) flags |= 0x02;
    if (s.manualSelfTest) flags |= 0x08;
    if (s.dispEntry == 0) flags |= 0x01;
    if (s.dispEntry == 1) flags |= 0x05;
    cfg.mUnit.mUnitFlags = flags;
    // The loop reads six characters of the padded text. Here only upper-case letters, digits and
    // '-' are kept, so a lower-case letter shown by MakeConfigView is written back as a blank.
    const QString id = PadText(false, 6, QLatin1Char(' '), s.userId);
    for (int i = 0; i < 6; ++i) {
        const char16_t ch = id.at(i).unicode();
        const bool ok = ch == u'-' || (ch >= u'0' && ch <= u'9') || (ch >= u'A' && ch <= u'Z');
        cfg.mUnit.mUserID[i] = ok ? static_cast<uint8_t>(ch) : 0x20;
    }
    // Each value is cut to its field's width. 300 hours becomes 300 & 0xFF = 44. An alarm of 12.34
    // becomes 123 tenths, and -0.1 becomes 0xFFFF.
    cfg.mUnit.mSelfTestInterval = static_cast<uint8_t>(static_cast<int64_t>(s.testHours) & 0xFF);
    cfg.mGas.mAlarmHigh =
        static_cast<uint16_t>(static_cast<int64_t>(std::nearbyint(s.highAlarm * 10)) & 0xFFFF);
    cfg.mGas.mAlarmLow =
        static_cast<uint16_t>(static_cast<int64_t>(std::nearbyint(s.lowAlarm * 10)) & 0xFFFF);
    // The product is taken in 64 bits and then narrowed to 32 bits, so 10 days gives 864000.
    cfg.mGas.mCalInterval = static_cast<uint32_t>(static_cast<int64_t>(s.calDays) * 86400);
    cfg.mGas.mBumpInterval = static_cast<uint16_t>(static_cast<int64_t>(s.bumpDays) & 0xFFFF);
    return cfg;
}

bool AlarmsValid(const RSGDCFG& cfg) {
    // Equal high and low alarms count as valid.
    return cfg.mGas.mAlarmHigh >= cfg.mGas.mAlarmLow;
}

// ------------------------------------------------------------------ event report

std::vector<RSGDEventLog> DecodeEventLog(const RCommBuf& memory, uint32_t lifeLimit) {
    std::vector<RSGDEventLog> list;
    for (int page = 0; page < 3; ++page) {
        for (int entry = 0; entry < 10; ++entry) {
            // There are 3 pages of 128 bytes, each holding 10 entries of 12 bytes. The 8 bytes
            // left at the end of each page are never read. Each entry holds the start (4 bytes),
            // the duration (4), a signed reading (2), the alarm status and the option byte.
            const uint8_t* p = memory.mBuf + page * 128 + entry * 12;
            RSGDEventLog e{};
            e.mStartTime = be32(p);
            e.mDuration = be32(p + 4);
            e.mReading = static_cast<int16_t>(be16(p + 8));
            e.mAlarmStatus = p[10];
            e.mOption = p[11];
            // Entries with a zero start or duration are dropped, as are those whose start is not
            // below the life limit.
            if (e.mStartTime < lifeLimit && e.mStartTime != 0 && e.mDuration != 0)
                list.push_back(e);
        }
    }
    // Largest start first: the counter counts down, so that is the oldest event first.
    for (size_t i = 0; i + 1 < list.size(); ++i)
        for (size_t j = i + 1; j < list.size(); ++j)
            if (list[i].mStartTime < list[j].mStartTime) std::swap(list[i], list[j]);
    return list;
}

QString FileNameText(const QString& text) {
    // Each character outside '-', '_', ASCII digits and letters becomes '_' and the length is
    // kept, so "AB 12/3" becomes "AB_12_3".
    QString out = text;
    for (QChar& c : out) {
        const char16_t ch = c.unicode();
        const bool kept = ch == u'-' || ch == u'_' || (ch >= u'0' && ch <= u'9') ||
                          (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z');
        if (!kept) c = QLatin1Char('_');
    }
    return out;
}

QString EventReportFileName(const RSGDIdenty& identity, const QDateTime& now) {
    // The serial is followed by "_EVENT_", twelve digits of the PC's time, year first, and ".CSV".
    return FileNameText(fieldText(identity.mSerial, sizeof identity.mSerial)) +
           QStringLiteral("_EVENT_") + now.toString(QStringLiteral("yyMMddHHmmss")) +
           QStringLiteral(".CSV");
}

QByteArray EventReportBytes(const std::vector<RSGDEventLog>& events, const RSGDCFG& cfg,
                            const RSGDIdenty& identity, const QDateTime& now) {
    const RSGDUnitCFG& u = cfg.mUnit;
    // CsvField gets the separator's first character, so the separator must not be empty.
    const QString S = CsvSeparator();
    const QString stars(71, QLatin1Char('*'));
    QStringList lines;
    // The "SEP=" line states the separator the rest of the file uses. Lines of 71 stars frame the
    // header block.
    lines << QStringLiteral("SEP=") + S << stars;
    lines << LangText(307) + S + QStringLiteral("VELMORA nolva SG");
    lines << LangText(308) + S + LangText(322);
    lines << LangText(204) + S +
                 CsvField(fieldText(u.mSerialAscii, sizeof u.mSerialAscii), S.front());
    lines << LangText(203) + S + FormatFwVersion(u.mFwVersion);
    lines << LangText(211) + S + CsvField(fieldText(u.mUserID, sizeof u.mUserID), S.front());
    lines << LangText(205) + S +
                 (IsOnOffModel(u.mUnitFactoryFlags) ? QStringLiteral("---")
                                                    : FormatLife(u.mLifeRemaining));
    lines << LangText(310) + S + QString::number(u.mAlarmCount);
    lines << LangText(311) + S + FormatDuration(static_cast<int32_t>(u.mAlarmTime));
    // The lifetime totals are only written at factory mode 2 and above.
    if (FactoryMode >= 2) {
        lines << LangText(328) + S + QString::number(u.mTotalAlarmCount);
        lines << LangText(329) + S + FormatDuration(static_cast<int32_t>(u.mTotalAlarmTime));
    }
    lines << LangText(312) + S + QString::number(u.mTestCount);
    lines << stars;
    lines << LangText(47) + S + LangText(10) + S + LangText(48) + S + LangText(49) + S +
                 LangText(313) + S + LangText(11);
    for (const RSGDEventLog& e : events) {
        // Each event is dated from the identity's life counter and the PC's time `now`, as
        // StampText dates configuration stamps.
        const QDateTime t = StampDateTime(e.mStartTime, identity.mLife, now);
        QString row = FormatReportDate(t, DateFormatIndex) + S + FormatReportTime(t) + S;
        row += (e.mOption != 0 ? QStringLiteral("YES") : QStringLiteral("NO")) + S;
        row += FormatDuration(static_cast<int32_t>(e.mDuration)) + S;
        // A reading of 32767 is written as "O.L."; any other value is written in tenths.
        row += (e.mReading == 32767 ? QStringLiteral("O.L.") : FormatTenths(e.mReading)) + S;
        // Alarm bit 0x04 adds "LOW " and 0x08 adds "HIGH ". Both may appear together, each
        // followed by a blank.
        if (e.mAlarmStatus & 0x04) row += QStringLiteral("LOW ");
        if (e.mAlarmStatus & 0x08) row += QStringLiteral("HIGH ");
        lines << row;
    }
    QByteArray out;
    // Each line goes through ToAnsi and ends with CR LF, including the last one.
    for (const QString& line : lines)
        out += ToAnsi(line) + "\r\n";
    return out;
}

QString SaveEventReport(const RCommBuf& memory, const RSGDIdenty& identity, const RSGDCFG& cfg,
                        IDialogs& dialogs, const QDateTime& now) {
    const std::vector<RSGDEventLog> events = DecodeEventLog(memory, LifeLimit(cfg.mUnit));
    // With no valid event, the user only gets a message and no file dialog opens.
    if (events.empty()) {
        dialogs.Message(LangText(221), LangText(491), IDialogs::Icon::Information);
        return {};
    }
    const std::optional<QString> chosen =
        dialogs.SaveFile(LangText(413), ReadFolderSetting(QStringLiteral("EVENTLOG")),
                         EventReportFileName(identity, now), QStringLiteral("Data file (*.csv)"),
                         QStringLiteral("csv"));
    // A cancelled dialog or an empty name returns an empty path and writes nothing.
    if (!chosen || chosen->isEmpty()) return {};
    QString error;
    const bool written =
        WriteFileAtomic(*chosen, EventReportBytes(events, cfg, identity, now), &error);
    if (!written)
        dialogs.Message(LangText(410), *chosen + QLatin1Char('\r') + error, IDialogs::Icon::Error);
    // The folder is remembered even when writing failed. The path is returned only after a
    // successful write.
    WriteFolderSetting(QStringLiteral("EVENTLOG"), QFileInfo(*chosen).absolutePath());
    return written ? *chosen : QString();
}

// Write Device with read-back and field-by-field comparison, and the change marks' field
// table (WriteVerify.h).

#include "WriteVerify.h"

#include "StUtils.h"

#include <QStringList>
#include <cstring>

// Texts: the field captions, "written", "read" and the flag bits without an edit.
// LangText: 31 207 208 209 210 211 212 213 214 215 216 290 525 556 557 566

namespace {

// Up to three tries of one step; the result of the last try.
template <typename Step> uint8_t threeTries(Step step) {
    uint8_t status = step();
    for (int i = 1; i < 3 && status != 0; ++i)
        status = step();
    return status;
}

QString tenths(uint16_t v) {
    return QString::number(v / 10.0, 'f', 1);
}

// Whole days as a whole number, anything else with the fraction it has.
QString days(uint32_t seconds) {
    if (seconds % 86400 == 0) return QString::number(seconds / 86400);
    return QString::number(seconds / 86400.0, 'f', 5);
}

// The six user ID bytes in quotes; a byte outside printable ASCII as \xNN.
QString userIdText(const uint8_t* id) {
    QString s = QStringLiteral("\"");
    for (int i = 0; i < 6; ++i) {
        if (id[i] >= 0x20 && id[i] < 0x7F)
            s += QLatin1Char(static_cast<char>(id[i]));
        else
            s += QStringLiteral("\\x%1").arg(id[i], 2, 16, QLatin1Char('0'));
    }
    return s + QLatin1Char('"');
}

// The display entry of flag bits 0 and 2 (0 sensor and life, 1 sensor reading, 2 life
// only); bit 2 without bit 0 is not an entry the tool writes, so its raw bits follow.
QString displayText(uint8_t flags) {
    const uint8_t bits = flags & 0x05;
    if (bits == 0x01) return QStringLiteral("0");
    if (bits == 0x05) return QStringLiteral("1");
    if (bits == 0x00) return QStringLiteral("2");
    return QStringLiteral("2 (0x%1)").arg(bits, 2, 16, QLatin1Char('0'));
}

QString bit(uint8_t flags, uint8_t mask) {
    return (flags & mask) ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

std::vector<WriteMismatch> CompareWrittenFields(const RSGDCFG& written, const RSGDCFG& held) {
    const RSGDUnitCFG& wu = written.mUnit;
    const RSGDUnitCFG& hu = held.mUnit;
    const RSGDGasCFG& wg = written.mGas;
    const RSGDGasCFG& hg = held.mGas;
    std::vector<WriteMismatch> out;
    auto add = [&out](const char* field, bool differs, const QString& w, const QString& r) {
        if (differs) out.push_back({QString::fromLatin1(field), w, r});
    };
    // In the order of the window's controls.
    add("highAlarm", wg.mAlarmHigh != hg.mAlarmHigh, tenths(wg.mAlarmHigh), tenths(hg.mAlarmHigh));
    add("lowAlarm", wg.mAlarmLow != hg.mAlarmLow, tenths(wg.mAlarmLow), tenths(hg.mAlarmLow));
    add("calDays", wg.mCalInterval != hg.mCalInterval, days(wg.mCalInterval),
        days(hg.mCalInterval));
    add("bumpDays", wg.mBumpInterval != hg.mBumpInterval, QString::number(wg.mBumpInterval),
        QString::number(hg.mBumpInterval));
    add("testHours", wu.mSelfTestInterval != hu.mSelfTestInterval,
        QString::number(wu.mSelfTestInterval), QString::number(hu.mSelfTestInterval));
    add("userId", std::memcmp(wu.mUserID, hu.mUserID, sizeof wu.mUserID) != 0,
        userIdText(wu.mUserID), userIdText(hu.mUserID));
    const uint8_t wf = wu.mUnitFlags, hf = hu.mUnitFlags;
    add("display", (wf & 0x05) != (hf & 0x05), displayText(wf), displayText(hf));
    add("hideBumpLed", (wf & 0x02) != (hf & 0x02), bit(wf, 0x02), bit(hf, 0x02));
    add("manualSelfTest", (wf & 0x08) != (hf & 0x08), bit(wf, 0x08), bit(hf, 0x08));
    // Bits 4 to 7 are written as they are in `written` (0 from the window) although no
    // edit sets them: a detector that keeps others did not store what it was sent.
    add("unitFlags", (wf & 0xF0) != (hf & 0xF0),
        QStringLiteral("0x%1").arg(wf, 2, 16, QLatin1Char('0')),
        QStringLiteral("0x%1").arg(hf, 2, 16, QLatin1Char('0')));
    return out;
}

WriteVerifyResult WriteAndVerify(DeviceSession& session, const RSGDCFG& cfg) {
    WriteVerifyResult result;
    // The fleet keeps the write with the read-back's verdict, not the acknowledge's.
    FleetRecord record;
    result.status = session.WriteConfig(cfg, record);
    if (result.status != 0) {
        RecordFleet(record);
        return result;
    }
    result.writeAcknowledged = true;
    // The identity was checked by the write; the blocks are read straight after it.
    TComSGD& link = session.Link();
    RSGDUnitCFG unit{};
    RSGDGasCFG gas{};
    uint8_t status = threeTries([&] { return link.ReadUnitCFGData(unit); });
    if (status == 0) status = threeTries([&] { return link.ReadGasCFGData(gas); });
    if (status != 0) {
        result.status = status;
        // Acknowledged, but what the detector holds is unknown.
        session.NoteReadBack(nullptr);
        record.status = status;
        record.detail = QStringLiteral("written, not read back (status %1)").arg(status);
        RecordFleet(record);
        return result;
    }
    result.readBack.mUnit = unit;
    result.readBack.mGas = gas;
    result.readBackValid = true;
    result.mismatches = CompareWrittenFields(cfg, result.readBack);
    if (!result.mismatches.empty()) {
        result.status = kVerifyMismatch;
        session.NoteReadBack(&result.readBack);
        // The blocks the detector holds, and each field it did not store as written.
        record.status = kVerifyMismatch;
        record.unitBlock = FleetUnitBytes(unit);
        record.gasBlock = FleetGasBytes(gas);
        QStringList fields;
        for (const WriteMismatch& m : result.mismatches)
            fields << QStringLiteral("%1 written %2, read %3").arg(m.field, m.written, m.read);
        record.detail =
            QStringLiteral("not stored as written: ") + fields.join(QStringLiteral("; "));
    }
    RecordFleet(record);
    return result;
}

QString FieldCaption(const QString& field) {
    static const std::pair<const char*, int> captions[] = {
        {"highAlarm", 207},      {"lowAlarm", 208},  {"calDays", 209}, {"bumpDays", 210},
        {"testHours", 212},      {"userId", 211},    {"display", 31},  {"hideBumpLed", 216},
        {"manualSelfTest", 290}, {"unitFlags", 566}, {"spanGas", 525},
    };
    for (const auto& [name, text] : captions)
        if (field == QLatin1String(name)) {
            const QString caption = LangText(text);
            return caption.isEmpty() ? field : caption;
        }
    return field;
}

QString MismatchText(const WriteMismatch& m) {
    auto value = [&m](const QString& v) {
        // The display entries by their names in the list, as the window shows them.
        if (m.field == QLatin1String("display") && v.size() == 1) {
            const int entry = v.toInt();
            const QString name = LangText(213 + entry);
            if (!name.isEmpty()) return v + QStringLiteral(" ") + name;
        }
        return v;
    };
    return FieldCaption(m.field) + QStringLiteral(": ") + LangText(556) + QLatin1Char(' ') +
           value(m.written) + QStringLiteral(", ") + LangText(557) + QLatin1Char(' ') +
           value(m.read);
}

QString MismatchLines(const std::vector<WriteMismatch>& mismatches) {
    QStringList lines;
    for (const WriteMismatch& m : mismatches)
        lines << MismatchText(m);
    return lines.join(QLatin1Char('\r'));
}

// Configuration profiles: reading, checking and writing the [PROFILE] file, and applying one
// to a configuration and, with a verified write, to the detector (Profile.h).

#include "Profile.h"

#include "AtomicFile.h"
#include "FactoryCommands.h"
#include "Settings.h"
#include "StUtils.h"
#include "TextFill.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>

// Texts: the refusal's range words, and why a value or a file cannot be read ("{1}".. are
// the setting's name, the limits, the value or the file's path).
// LangText: 564 381-388

namespace {

const char* const kKeys[] = {"highAlarm",      "lowAlarm", "calDays", "bumpDays",
                             "testHours",      "userId",   "display", "hideBumpLed",
                             "manualSelfTest", "spanGas",  "logo"};

// The key's own spelling for a name that matches it without regard to case, else empty.
QString canonicalKey(const QString& name) {
    for (const char* k : kKeys)
        if (name.compare(QLatin1String(k), Qt::CaseInsensitive) == 0) return QLatin1String(k);
    return {};
}

// A number with a point (any locale), as the file and the command line write it.
QString number(double v, int decimals) {
    return QString::number(v, 'f', decimals);
}

struct Limits {
    double lo, hi;
    QString gas;
};

// The alarm range of a configuration's sensor row, or the edits' own 0..100 without one.
Limits rowLimits(const RSGDCFG& cfg) {
    const int row = SensorTypeIndex(cfg.mGas.mSensorType);
    if (row < 0) return {0.0, 100.0, QString()};
    const RSensorType& r = SensorTypes[static_cast<size_t>(row)];
    return {r.mMin, r.mMax, r.mName};
}

// Compared in tenths: the table's limits are single-precision numbers.
bool within(double v, double lo, double hi) {
    const auto tenths = [](double x) { return std::nearbyint(x * 10); };
    return tenths(v) >= tenths(lo) && tenths(v) <= tenths(hi);
}

} // namespace

bool SetProfileValue(Profile& p, const QString& name, const QString& value, QString& error) {
    bool ok = true;
    const double num = value.trimmed().toDouble(&ok);
    auto ranged = [&](double lo, double hi, bool whole) {
        const bool fits = ok && std::isfinite(num) && num >= lo && num <= hi &&
                          (!whole || num == std::floor(num));
        if (!fits) {
            error = FillText(whole ? LangText(382) : LangText(381),
                             {name, QString::number(lo), QString::number(hi), value});
            return false;
        }
        return true;
    };
    if (name == QLatin1String("highAlarm"))
        return ranged(0, 6553.5, false) && ((p.highAlarm = num), true);
    if (name == QLatin1String("lowAlarm"))
        return ranged(0, 6553.5, false) && ((p.lowAlarm = num), true);
    if (name == QLatin1String("calDays"))
        return ranged(0, 365, true) && ((p.calDays = int(num)), true);
    if (name == QLatin1String("bumpDays"))
        return ranged(0, 365, true) && ((p.bumpDays = int(num)), true);
    if (name == QLatin1String("testHours"))
        return ranged(8, 168, true) && ((p.testHours = int(num)), true);
    if (name == QLatin1String("display"))
        return ranged(0, 2, true) && ((p.display = int(num)), true);
    if (name == QLatin1String("hideBumpLed"))
        return ranged(0, 1, true) && ((p.hideBumpLed = num != 0), true);
    if (name == QLatin1String("manualSelfTest"))
        return ranged(0, 1, true) && ((p.manualSelfTest = num != 0), true);
    if (name == QLatin1String("spanGas")) return ranged(0, 100, false) && ((p.spanGas = num), true);
    if (name == QLatin1String("logo")) {
        switch (CheckStartText(value)) {
        case StartTextFault::TooLong:
            error = QStringLiteral("logo must be at most %1 characters: ").arg(kStartTextLength) +
                    value;
            return false;
        case StartTextFault::NotShown:
            error = QStringLiteral("logo must hold only characters the detector can show "
                                   "(Latin-1, no control characters): ") +
                    value;
            return false;
        case StartTextFault::None:
            break;
        }
        p.logo = value;
        return true;
    }
    if (name == QLatin1String("userId")) {
        // What the window's edit lets through: up to six letters, digits, "-" and blanks.
        const bool fits = value.size() <= 6 && std::all_of(value.begin(), value.end(), [](QChar c) {
                              const char16_t ch = c.unicode();
                              return ch == u' ' || ch == u'-' || (ch >= u'0' && ch <= u'9') ||
                                     (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z');
                          });
        if (!fits) {
            error = FillText(LangText(383), {name, value});
            return false;
        }
        p.userId = value.toUpper();
        return true;
    }
    error = FillText(LangText(384), {name});
    return false;
}

bool LoadProfile(const QString& path, Profile& profile, QString& error) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        error = FillText(LangText(385), {path});
        return false;
    }
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly)) {
        error = path + QStringLiteral(": ") + probe.errorString();
        return false;
    }
    // A profile is a few lines of text: anything with a zero byte or far too long is not one.
    const QByteArray head = probe.read(64 * 1024 + 1);
    if (head.size() > 64 * 1024 || head.contains('\0')) {
        error = FillText(LangText(386), {path});
        return false;
    }
    probe.close();
    // The section must be there; empty, it is a profile that changes nothing.
    bool hasSection = false;
    const QString section = QStringLiteral("[%1]").arg(QLatin1String(kProfileSection));
    const QByteArray text = head.startsWith("\xEF\xBB\xBF") ? head.mid(3) : head;
    for (const QByteArray& line : text.split('\n'))
        if (QString::fromUtf8(line).trimmed().compare(section, Qt::CaseInsensitive) == 0)
            hasSection = true;
    if (!hasSection) {
        error = FillText(LangText(387), {path});
        return false;
    }
    const std::vector<TIniPair> pairs = TIniFile(path).ReadSection(QLatin1String(kProfileSection));
    Profile loaded;
    for (const auto& [key, value] : pairs) {
        const QString name = canonicalKey(key.trimmed());
        if (name.isEmpty()) {
            error = FillText(LangText(388), {path, key});
            return false;
        }
        // userId and logo keep inner blanks but not the ones the file put around them.
        const bool asText = name == QLatin1String("userId") || name == QLatin1String("logo");
        const QString text = asText ? value : value.trimmed();
        QString why;
        if (!SetProfileValue(loaded, name, text, why)) {
            error = path + QStringLiteral(": ") + why;
            return false;
        }
    }
    profile = loaded;
    return true;
}

bool SaveProfile(const QString& path, const Profile& p, QString& error) {
    // The INI text is made by the settings library in a private folder, then written over
    // the target as a whole, so an older profile's keys never survive and a failure leaves
    // the old file.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        error = dir.errorString();
        return false;
    }
    const QString scratch = dir.filePath(QStringLiteral("profile.ini"));
    try {
        TIniFile ini(scratch);
        const QString s = QLatin1String(kProfileSection);
        auto put = [&](const char* key, const QString& v) {
            ini.WriteString(s, QLatin1String(key), v);
        };
        if (p.highAlarm) put("highAlarm", number(*p.highAlarm, 1));
        if (p.lowAlarm) put("lowAlarm", number(*p.lowAlarm, 1));
        if (p.calDays) put("calDays", QString::number(*p.calDays));
        if (p.bumpDays) put("bumpDays", QString::number(*p.bumpDays));
        if (p.testHours) put("testHours", QString::number(*p.testHours));
        if (p.userId) put("userId", *p.userId);
        if (p.display) put("display", QString::number(*p.display));
        if (p.hideBumpLed) put("hideBumpLed", QString::number(*p.hideBumpLed ? 1 : 0));
        if (p.manualSelfTest) put("manualSelfTest", QString::number(*p.manualSelfTest ? 1 : 0));
        if (p.spanGas) put("spanGas", number(*p.spanGas, 1));
        if (p.logo) put("logo", *p.logo);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        return false;
    }
    QFile f(scratch);
    QByteArray bytes;
    if (f.open(QIODevice::ReadOnly)) bytes = f.readAll();
    // A profile with no value at all still names its section, so it loads as a profile.
    if (bytes.isEmpty()) bytes = QByteArray("[") + kProfileSection + "]\n";
    return WriteFileAtomic(path, bytes, &error);
}

bool ApplyProfile(const Profile& p, RSGDCFG& cfg, QString& error, ProfileRefusal* refusal) {
    const Limits limits = rowLimits(cfg);
    auto refuse = [&](const char* field, double value, double lo, double hi) {
        ProfileRefusal r{QLatin1String(field), value, lo, hi, limits.gas};
        error = ProfileRefusalText(r);
        if (refusal) *refusal = r;
        return false;
    };
    if (p.highAlarm && !within(*p.highAlarm, limits.lo, limits.hi))
        return refuse("highAlarm", *p.highAlarm, limits.lo, limits.hi);
    if (p.lowAlarm && !within(*p.lowAlarm, limits.lo, limits.hi))
        return refuse("lowAlarm", *p.lowAlarm, limits.lo, limits.hi);
    // The span gas: within the sensor's range and the span gas window's 0..100.
    const double spanLo = std::max(limits.lo, 0.0), spanHi = std::min(limits.hi, 100.0);
    if (p.spanGas && !within(*p.spanGas, spanLo, spanHi))
        return refuse("spanGas", *p.spanGas, spanLo, spanHi);
    // The other values were checked when they were read; out of range here means a caller
    // filled the record by hand.
    auto inRange = [](const std::optional<int>& v, int lo, int hi) {
        return !v || (*v >= lo && *v <= hi);
    };
    if (!inRange(p.calDays, 0, 365)) return refuse("calDays", *p.calDays, 0, 365);
    if (!inRange(p.bumpDays, 0, 365)) return refuse("bumpDays", *p.bumpDays, 0, 365);
    if (!inRange(p.testHours, 8, 168)) return refuse("testHours", *p.testHours, 8, 168);
    if (!inRange(p.display, 0, 2)) return refuse("display", *p.display, 0, 2);

    // The same conversions as the window's Write Device (BuildConfigFrom).
    RSGDUnitCFG& u = cfg.mUnit;
    RSGDGasCFG& g = cfg.mGas;
    if (p.highAlarm) g.mAlarmHigh = static_cast<uint16_t>(std::nearbyint(*p.highAlarm * 10));
    if (p.lowAlarm) g.mAlarmLow = static_cast<uint16_t>(std::nearbyint(*p.lowAlarm * 10));
    if (p.calDays) g.mCalInterval = static_cast<uint32_t>(*p.calDays) * 86400u;
    if (p.bumpDays) g.mBumpInterval = static_cast<uint16_t>(*p.bumpDays);
    if (p.testHours) u.mSelfTestInterval = static_cast<uint8_t>(*p.testHours);
    if (p.userId) {
        const QString id = PadText(false, 6, QLatin1Char(' '), *p.userId);
        for (int i = 0; i < 6; ++i) {
            const char16_t ch = id.at(i).unicode();
            const bool ok = ch == u'-' || (ch >= u'0' && ch <= u'9') || (ch >= u'A' && ch <= u'Z');
            u.mUserID[i] = ok ? static_cast<uint8_t>(ch) : 0x20;
        }
    }
    if (p.display) {
        u.mUnitFlags &= static_cast<uint8_t>(~0x05);
        u.mUnitFlags |= *p.display == 0 ? 0x01 : *p.display == 1 ? 0x05 : 0x00;
    }
    if (p.hideBumpLed)
        u.mUnitFlags =
            static_cast<uint8_t>(*p.hideBumpLed ? (u.mUnitFlags | 0x02) : (u.mUnitFlags & ~0x02));
    if (p.manualSelfTest)
        u.mUnitFlags = static_cast<uint8_t>(*p.manualSelfTest ? (u.mUnitFlags | 0x08)
                                                              : (u.mUnitFlags & ~0x08));
    if (p.spanGas) g.mSpanGas = static_cast<int16_t>(std::lround(*p.spanGas * 10.0));
    return true;
}

QString ProfileRefusalText(const ProfileRefusal& r) {
    const bool tenths = r.field == QLatin1String("highAlarm") ||
                        r.field == QLatin1String("lowAlarm") || r.field == QLatin1String("spanGas");
    QString text = FieldCaption(r.field) + QLatin1Char(' ') + number(r.value, tenths ? 1 : 0) +
                   QStringLiteral(": ") + LangText(564) + QLatin1Char(' ') +
                   QString::number(r.min) + QStringLiteral(" - ") + QString::number(r.max);
    if (!r.gasType.isEmpty()) text += QStringLiteral(" (") + r.gasType + QLatin1Char(')');
    return text;
}

UserSettings EditSettings(const ConfigView& v) {
    const double lo = v.sensorRow >= 0 ? v.alarmMin : 0.0;
    const double hi = v.sensorRow >= 0 ? v.alarmMax : 100.0;
    UserSettings s;
    s.highAlarm = std::clamp(v.highAlarm, lo, hi);
    s.lowAlarm = std::clamp(v.lowAlarm, lo, hi);
    s.calDays = std::clamp(v.calDays, 0, 365);
    s.bumpDays = std::clamp(v.bumpDays, 0, 365);
    s.testHours = std::clamp(v.testHours, 8, 168);
    s.userId = v.userId;
    s.dispEntry = v.dispEntry;
    s.hideBumpLed = v.hideBumpLed;
    s.manualSelfTest = v.manualSelfTest;
    return s;
}

bool ProfileWriteConfig(const Profile& profile, const RSGDCFG& detector, RSGDCFG& written,
                        QString& error, ProfileRefusal* refusal) {
    RSGDCFG cfg = detector;
    if (!ApplyProfile(profile, cfg, error, refusal)) return false;
    written = BuildConfigFrom(EditSettings(MakeConfigView(cfg, 0, QDateTime::currentDateTime())));
    return true;
}

Profile ProfileFromConfig(const RSGDCFG& cfg, std::optional<double> spanGas) {
    // As the configuration display shows the values (user ID cleaned and trimmed, the
    // calibration interval in whole days).
    const ConfigView v = MakeConfigView(cfg, 0, QDateTime::currentDateTime());
    Profile p;
    p.highAlarm = v.highAlarm;
    p.lowAlarm = v.lowAlarm;
    p.calDays = v.calDays;
    p.bumpDays = v.bumpDays;
    p.testHours = v.testHours;
    p.userId = v.userId.toUpper();
    p.display = v.dispEntry;
    p.hideBumpLed = v.hideBumpLed;
    p.manualSelfTest = v.manualSelfTest;
    p.spanGas = spanGas;
    return p;
}

WriteVerifyResult WriteSpanGasVerified(TComSGD& link, double value,
                                       const std::function<void(float seconds)>& pause) {
    WriteVerifyResult result;
    const SpanGasChange change = ChangeSpanGas(link, value, pause);
    result.status = change.status;
    if (change.status != 0) return result;
    const int written = static_cast<int>(std::lround(value * 10.0));
    if (change.newTenths != written) {
        result.mismatches.push_back({QStringLiteral("spanGas"), number(written / 10.0, 1),
                                     number(change.newTenths / 10.0, 1)});
        result.status = kVerifyMismatch;
    }
    return result;
}

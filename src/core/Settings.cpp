// The settings folder, KESTRA.INI with its typed reads and atomic writes, the sensor table
// (section SENSOR) and the span gas values (Settings.h).

#include "Settings.h"

#include "AtomicFile.h"

#include "StUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
// Only the 8-bit parser is used: text stays UTF-8 bytes, no wide-character conversion.
#define SI_NO_CONVERSION
#include <SimpleIni.h>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <string>
#include <unistd.h>

QString DataFolder;
QString StartFolder;

namespace {

// A read returns at most this many characters of a value.
constexpr qsizetype kMaxValueLength = 2047;

QString withSlash(QString path) {
    if (!path.endsWith(u'/')) path += u'/';
    return path;
}

// Blanks as the field helpers trim them: every character up to U+0020 (space, tab, CR, LF
// and the other control characters).
bool isBlank(QChar c) {
    return c.unicode() <= 0x20;
}

QStringView trimBlanks(QStringView s) {
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.sliced(b, e - b);
}

QStringView trimLeftBlanks(QStringView s) {
    qsizetype b = 0;
    while (b < s.size() && isBlank(s[b]))
        ++b;
    return s.sliced(b);
}

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// Cuts a value to the longest text a read returns, never between the halves of a pair.
QString limitValue(QString value) {
    if (value.size() > kMaxValueLength) {
        qsizetype n = kMaxValueLength;
        if (value.at(n - 1).isHighSurrogate()) --n;
        value.truncate(n);
    }
    return value;
}

// Names and values go into one line of the file: a line break or NUL inside them would
// start a new line (and could plant a key), so they are written as blanks.
QByteArray lineSafeUtf8(const QString& text) {
    QByteArray out = text.toUtf8();
    for (char& c : out)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return out;
}

// A freshly set-up parser: UTF-8, one value per key, "key=value" without blanks.
// CSimpleIniA is the variant whose section and key names ignore case (CSimpleIniCaseA
// would compare them case-sensitively).
struct Ini {
    CSimpleIniA data{true, false, false};
    Ini() { data.SetSpaces(false); }
};

enum class LoadState { Loaded, Missing, Unreadable };

LoadState loadIni(const QString& fileName, Ini& ini) {
    QFile f(fileName);
    if (!f.exists()) return LoadState::Missing;
    if (!f.open(QIODevice::ReadOnly)) return LoadState::Unreadable;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) return LoadState::Unreadable;
    if (ini.data.LoadData(bytes.constData(), static_cast<size_t>(bytes.size())) < 0)
        return LoadState::Unreadable;
    return LoadState::Loaded;
}

[[noreturn]] void throwWriteError(const QString& fileName) {
    const QString full = QFileInfo(fileName).absoluteFilePath();
    throw ESettingsError(("Unable to write to " + full).toUtf8().toStdString());
}

} // namespace

void WriteFileAtomically(const QString& fileName, const QByteArray& content) {
    if (!WriteFileAtomic(fileName, content, nullptr)) throwWriteError(fileName);
}

namespace {

// Reads a whole decimal number "-12" or "+12" (nothing else) into the range [lo, hi].
bool parseWholeNumber(QStringView s, qint64 lo, qint64 hi, qint64& value) {
    s = trimBlanks(s);
    bool neg = false;
    qsizetype i = 0;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) neg = s[i++] == u'-';
    if (i >= s.size()) return false;
    // Accumulate negatively so that the lowest value of the range fits too.
    qint64 acc = 0;
    for (; i < s.size(); ++i) {
        if (!isDigit(s[i])) return false;
        const int d = s[i].unicode() - u'0';
        if (acc < (std::numeric_limits<qint64>::min() + d) / 10) return false;
        acc = acc * 10 - d;
    }
    if (!neg) {
        if (acc == std::numeric_limits<qint64>::min()) return false;
        acc = -acc;
    }
    if (acc < lo || acc > hi) return false;
    value = acc;
    return true;
}

// Kinds 1 and 6: optional "-", then the leading digits; "0" when there are none or the
// number leaves [lo, hi].
QString normalizeInteger(QStringView t, qint64 lo, qint64 hi) {
    qsizetype i = 0;
    if (i < t.size() && t[i] == u'-') ++i;
    qsizetype e = i;
    while (e < t.size() && isDigit(t[e]))
        ++e;
    if (e == i) return QStringLiteral("0");
    qint64 v = 0;
    if (!parseWholeNumber(t.first(e), lo, hi, v)) return QStringLiteral("0");
    return QString::number(v);
}

// Reads a decimal text written with the user's decimal separator ("-12,5" under a comma
// locale). Texts holding anything but "-", digits and that separator are refused.
bool parseLocaleDecimal(QStringView s, double& value) {
    const QString point = UserLocale().decimalPoint();
    QString c;
    c.reserve(s.size());
    bool digits = false;
    for (qsizetype i = 0; i < s.size();) {
        if (s.sliced(i).startsWith(point)) {
            c += u'.';
            i += point.size();
        } else if (isDigit(s[i]) || (i == 0 && s[i] == u'-')) {
            digits = digits || isDigit(s[i]);
            c += s[i++];
        } else {
            return false;
        }
    }
    if (!digits || c.count(u'.') > 1) return false;
    bool ok = false;
    const double v = c.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// "#0.########" in the user's locale: at least one integer digit, up to 8 decimals without
// trailing zeros, no group separators, "-" for negative values.
QString formatDecimal8(double v) {
    QString s = QString::number(v, 'f', 8);
    if (s.contains(u'.')) {
        while (s.endsWith(u'0'))
            s.chop(1);
        if (s.endsWith(u'.')) s.chop(1);
    }
    if (s == u"-0") s = QStringLiteral("0");
    return s.replace(u'.', UserLocale().decimalPoint());
}

// Kind 2 scan: optional "-", digits and at most one "." or ",", up to the first other
// character or the second separator; "0" when nothing is taken.
QString decimalCopy(QStringView t) {
    QString copy;
    qsizetype i = 0;
    if (i < t.size() && t[i] == u'-') copy += t[i++];
    bool separator = false;
    for (; i < t.size(); ++i) {
        const QChar c = t[i];
        if (isDigit(c)) {
            copy += c;
        } else if ((c == u'.' || c == u',') && !separator) {
            separator = true;
            copy += c;
        } else {
            break;
        }
    }
    if (copy.isEmpty()) copy = QStringLiteral("0");
    return copy;
}

QString normalizeDecimal(QStringView t) {
    double v = 0;
    if (!parseLocaleDecimal(decimalCopy(t), v)) v = 0; // e.g. "0,5" where the point is "."
    return formatDecimal8(v);
}

// A minimum or maximum of the SENSOR section. The fields are separated by commas, so a
// field can only hold a point as decimal separator; it is read as one under every locale,
// so that the same file means the same range on every machine. Otherwise as kind 2: up to
// 8 decimals. A field that gives no number, or one beyond the range of the table's
// numbers (a long row of digits would become infinite), counts as 0.
float sensorLimit(const QString& field) {
    QString copy = decimalCopy(trimBlanks(field));
    copy.replace(u',', u'.');
    bool ok = false;
    double v = copy.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return 0;
    v = QString::number(v, 'f', 8).toDouble();
    if (std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) return 0;
    return static_cast<float>(v);
}

// Kind 5 part: its digits in order as a number, 0 when it leaves [0, hi].
int timePart(QStringView part, int hi) {
    QString digits;
    for (QChar c : part)
        if (isDigit(c)) digits += c;
    qint64 v = 0;
    if (digits.isEmpty() || !parseWholeNumber(digits, 0, hi, v)) return 0;
    return static_cast<int>(v);
}

QString normalizeTime(QStringView t) {
    if (t.isEmpty()) return QStringLiteral("00:00:00");
    QStringView h = t, m = u"00", s = u"00";
    const qsizetype c1 = t.indexOf(u':');
    if (c1 >= 0) {
        h = t.first(c1);
        const QStringView rest = t.sliced(c1 + 1);
        const qsizetype c2 = rest.indexOf(u':');
        if (c2 >= 0) {
            m = rest.first(c2);
            s = rest.sliced(c2 + 1);
        } else {
            m = rest;
        }
    }
    return QStringLiteral("%1:%2:%3")
        .arg(timePart(h, 23))
        .arg(timePart(m, 59))
        .arg(timePart(s, 59));
}

} // namespace

// ---------------------------------------------------------------------------------------
// Folders.

void InitFolders() {
    SetDataFolder(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                  QStringLiteral("/TARVISK/"));
    QString cwd = QDir::currentPath();
    SetStartFolder(cwd.isEmpty() ? QStringLiteral("/") : cwd);
}

void SetDataFolder(const QString& path) {
    DataFolder = withSlash(path);
    QDir().mkpath(DataFolder);
}

void SetStartFolder(const QString& path) {
    StartFolder = withSlash(path);
}

// ---------------------------------------------------------------------------------------
// TIniFile.

QString TIniFile::ReadString(const QString& sSection, const QString& sKey,
                             const QString& sDefault) const {
    Ini ini;
    if (loadIni(FFileName, ini) != LoadState::Loaded) return sDefault;
    const char* v =
        ini.data.GetValue(sSection.toUtf8().constData(), sKey.toUtf8().constData(), nullptr);
    if (!v) return sDefault;
    return limitValue(QString::fromUtf8(v));
}

int TIniFile::ReadInteger(const QString& sSection, const QString& sKey, int nDefault) const {
    if (!ValueExists(sSection, sKey)) return nDefault;
    qint64 v = 0;
    if (!parseWholeNumber(ReadString(sSection, sKey, QString()), std::numeric_limits<int>::min(),
                          std::numeric_limits<int>::max(), v))
        return nDefault;
    return static_cast<int>(v);
}

void TIniFile::WriteString(const QString& sSection, const QString& sKey, const QString& sValue) {
    Ini ini;
    // A file that exists but cannot be read is not replaced: that would lose every other key.
    if (loadIni(FFileName, ini) == LoadState::Unreadable) throwWriteError(FFileName);
    if (ini.data.SetValue(lineSafeUtf8(sSection).constData(), lineSafeUtf8(sKey).constData(),
                          lineSafeUtf8(sValue).constData()) < 0)
        throwWriteError(FFileName);
    std::string out;
    if (ini.data.Save(out) < 0) throwWriteError(FFileName);
    WriteFileAtomically(FFileName, QByteArray(out.data(), static_cast<qsizetype>(out.size())));
}

void TIniFile::WriteInteger(const QString& sSection, const QString& sKey, int nValue) {
    WriteString(sSection, sKey, QString::number(nValue));
}

std::vector<TIniPair> TIniFile::ReadSection(const QString& sSection) const {
    std::vector<TIniPair> pairs;
    Ini ini;
    if (loadIni(FFileName, ini) != LoadState::Loaded) return pairs;
    const QByteArray section = sSection.toUtf8();
    CSimpleIniA::TNamesDepend keys;
    if (!ini.data.GetAllKeys(section.constData(), keys)) return pairs;
    keys.sort(CSimpleIniA::Entry::LoadOrder());
    for (const auto& k : keys) {
        const char* v = ini.data.GetValue(section.constData(), k.pItem, "");
        pairs.emplace_back(QString::fromUtf8(k.pItem), limitValue(QString::fromUtf8(v)));
    }
    return pairs;
}

bool TIniFile::ValueExists(const QString& sSection, const QString& sKey) const {
    Ini ini;
    if (loadIni(FFileName, ini) != LoadState::Loaded) return false;
    return ini.data.KeyExists(sSection.toUtf8().constData(), sKey.toUtf8().constData());
}

// ---------------------------------------------------------------------------------------
// Settings file.

QString SettingsFile() {
    return DataFolder + QStringLiteral("KESTRA.INI");
}

QString ReadFolderSetting(const QString& sKey) {
    return SettingsIni().ReadString(QStringLiteral("FOLDER"), sKey, QString());
}

void WriteFolderSetting(const QString& sKey, const QString& sFolder) {
    SettingsIni().WriteString(QStringLiteral("FOLDER"), sKey, sFolder);
}

// ---------------------------------------------------------------------------------------
// Field helpers.

QStringList SplitFields(const QString& sText, const QString& sSeparator, int nCount) {
    QStringList pieces;
    if (nCount <= 0) return pieces;
    for (int i = 0; i < nCount; ++i)
        pieces.append(QString());
    // Views into the text, so a long text with many separators is still read once.
    QStringView rest = trimBlanks(sText);
    int taken = 0;
    if (!sSeparator.isEmpty()) {
        for (;;) {
            const qsizetype at = rest.indexOf(sSeparator);
            if (at < 0) break;
            pieces[taken++] = rest.first(at).toString();
            if (taken == nCount) return pieces;
            rest = trimLeftBlanks(rest.sliced(at + sSeparator.size()));
        }
    }
    if (!rest.isEmpty()) pieces[taken] = rest.toString();
    return pieces;
}

QString NormalizeField(int nKind, const QString& sText) {
    const QStringView t = trimBlanks(sText);
    switch (nKind) {
    case 2:
        return normalizeDecimal(t);
    case 3:
        return t.startsWith(u'Y') ? QStringLiteral("Y") : QString();
    case 4:
        return t.toString();
    case 5:
        return normalizeTime(t);
    case 6:
        return normalizeInteger(t, std::numeric_limits<qint64>::min(),
                                std::numeric_limits<qint64>::max());
    default:
        return normalizeInteger(t, std::numeric_limits<int>::min(),
                                std::numeric_limits<int>::max());
    }
}

// ---------------------------------------------------------------------------------------
// Sensor types and span gas values.

void LoadSensorTypes() {
    const std::vector<TIniPair> pairs = SettingsIni().ReadSection(QStringLiteral("SENSOR"));
    if (pairs.empty()) {
        SensorTypes = BuiltInSensorTypes();
        return;
    }
    std::vector<RSensorType> rows;
    rows.reserve(pairs.size());
    for (const auto& [key, value] : pairs) {
        // The line as it stands in the file, split at its first "=" (the value ends at a
        // second "=", as for every key=value field).
        const QStringList nameValue = SplitFields(key + u'=' + value, QStringLiteral("="), 2);
        const QStringList f = SplitFields(nameValue[1], QStringLiteral(","), 5);
        RSensorType r;
        r.mName = nameValue[0];
        r.mIndex = static_cast<uint8_t>(NormalizeField(1, f[0]).toInt() & 0xFF);
        r.mUnit = f[1];
        r.mCalTime = static_cast<uint16_t>(NormalizeField(1, f[2]).toInt() & 0xFFFF);
        r.mMin = sensorLimit(f[3]);
        r.mMax = sensorLimit(f[4]);
        if (!(static_cast<double>(r.mMax) - 0.1 > static_cast<double>(r.mMin))) {
            r.mMin = 0;
            r.mMax = r.mIndex == 2 ? 300.0f : r.mIndex == 4 ? 30.0f : 100.0f;
        }
        rows.push_back(r);
    }
    SensorTypes = std::move(rows);
}

int ReadSensorCal(const QString& sName, int nDefaultTenths) {
    TIniFile ini = SettingsIni();
    const QString section = QStringLiteral("SENSORCAL");
    if (!ini.ValueExists(section, sName)) ini.WriteInteger(section, sName, nDefaultTenths);
    return ini.ReadInteger(section, sName, nDefaultTenths);
}

void WriteSensorCal(const QString& sName, int nTenths) {
    SettingsIni().WriteInteger(QStringLiteral("SENSORCAL"), sName, nTenths);
}

// ---------------------------------------------------------------------------------------
// Factory access code.

QString AccessCodeUpper(const QString& sCode) {
    QString out = sCode;
    for (QChar& c : out)
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - u'a' + u'A');
    return out;
}

bool IsFactoryAccessCode(const QString& sCode) {
    return AccessCodeUpper(sCode) == QLatin1String(kFactoryAccessCode);
}

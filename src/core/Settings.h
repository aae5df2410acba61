#pragma once
// The settings folder, the settings file KESTRA.INI and the field helpers shared with the
// language files.
//
// INI access goes through TIniFile: section and key names match without regard to case,
// keys keep their file order, text is UTF-8. The file is never held open: every access
// loads it fresh, and every write replaces the whole file atomically (temporary file in the
// same folder, flushed to disk, renamed over the old one), so a crash or a full disk never
// leaves a half-written file. A write that fails throws ESettingsError
// ("Unable to write to <full file name>") and leaves the old file as it was.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <stdexcept>
#include <utility>
#include <vector>

// The settings folder (KESTRA.INI, TKLANG.INI, the DATA subfolder); always ends with "/".
extern QString DataFolder;
// The working directory at start-up, root of the Language/ data folder; always ends with "/".
extern QString StartFolder;

// DataFolder := the user's configuration location + "/TARVISK/" (created with its parents,
// the result is not checked); StartFolder := the current directory + "/".
void InitFolders();
// Points DataFolder at `path` (a trailing "/" is added when missing) and creates it with its
// parents; the result is not checked (a later write then reports the failure).
void SetDataFolder(const QString& path);
// Points StartFolder at `path` (a trailing "/" is added when missing).
void SetStartFolder(const QString& path);

// A settings write that the system refused.
class ESettingsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One key=value pair of a section.
using TIniPair = std::pair<QString, QString>;

// Access to one INI file by its full name.
class TIniFile {
  public:
    explicit TIniFile(QString fileName) : FFileName(std::move(fileName)) {}

    const QString& FileName() const { return FFileName; }

    // The value of section/key (at most 2047 characters), or sDefault when the file, the
    // section or the key is missing.
    QString ReadString(const QString& sSection, const QString& sKey, const QString& sDefault) const;
    // The value as a decimal integer (optional sign); nDefault when missing or when the value
    // does not parse as a 32-bit integer.
    int ReadInteger(const QString& sSection, const QString& sKey, int nDefault) const;
    // Sets section/key, creating the file and the section when missing. Throws ESettingsError.
    void WriteString(const QString& sSection, const QString& sKey, const QString& sValue);
    void WriteInteger(const QString& sSection, const QString& sKey, int nValue);
    // All key=value pairs of a section in file order (values at most 2047 characters).
    std::vector<TIniPair> ReadSection(const QString& sSection) const;
    // Whether the key exists in the section (an empty value counts).
    bool ValueExists(const QString& sSection, const QString& sKey) const;

  private:
    QString FFileName;
};

// Replaces a file with `content`: a temporary file in the same folder is written, flushed to
// disk and renamed over the old one. On failure the old file stays as it was and
// ESettingsError ("Unable to write to <full file name>") is thrown.
void WriteFileAtomically(const QString& fileName, const QByteArray& content);

// DataFolder + "KESTRA.INI".
QString SettingsFile();
// TIniFile(SettingsFile()).
inline TIniFile SettingsIni() {
    return TIniFile(SettingsFile());
}

// Key of section FOLDER of the settings file, default empty.
QString ReadFolderSetting(const QString& sKey);
// Writes key of section FOLDER. Throws ESettingsError.
void WriteFolderSetting(const QString& sKey, const QString& sFolder);

// Splits text into exactly nCount pieces (all empty at first). The text is trimmed of blanks
// (characters up to U+0020); each separator ends the next piece, after which the rest is
// trimmed again; once nCount pieces are taken anything further is dropped; a non-empty rest
// becomes the last piece. "a=b=c" split at "=" with count 2 gives "a" and "b". A piece keeps
// blanks that stood before its separator but never starts with a blank. nCount <= 0 gives an
// empty list; an empty separator never matches.
QStringList SplitFields(const QString& sText, const QString& sSeparator, int nCount);

// Turns a loose field into a canonical text (the text is trimmed first):
//   1 and unknown kinds: optional "-" then the leading digits as a decimal integer
//                        ("0" when there are none or they exceed 32 bits);
//   2: decimal number: optional "-", digits and at most one "." or ",", read with the user's
//      locale and written back with up to 8 decimals in that locale ("#0.########"); "0" when
//      there is nothing to read or the separator is not the locale's decimal separator;
//   3: "Y" when the text starts with "Y", else empty;
//   4: the trimmed text;
//   5: time of day "h:m:s" without leading zeros ("00:00:00" for an empty text; an hour
//      outside 0..23 or a minute/second outside 0..59 becomes 0);
//   6: as 1 with a 64-bit range.
QString NormalizeField(int nKind, const QString& sText);

// Fills SensorTypes from section SENSOR of the settings file, or with the built-in table
// when the section is empty or missing. Rows keep the file order; a row whose maximum does
// not exceed its minimum by more than 0.1 gets the range 0..300 (code 2), 0..30 (code 4) or
// 0..100 (any other code). A minimum or maximum is read with a point as decimal separator
// under every locale (a field of the comma-separated value cannot hold a comma), so the
// same file gives the same ranges on every machine; a field that gives no number, or a
// number beyond the range of a float, counts as 0.
void LoadSensorTypes();

// Span gas value (tenths of the sensor's unit) stored for a sensor name in section
// SENSORCAL. When the key is missing nDefaultTenths is written first. Throws ESettingsError
// when that write fails.
int ReadSensorCal(const QString& sName, int nDefaultTenths);
// Stores the span gas value for a sensor name. Throws ESettingsError.
void WriteSensorCal(const QString& sName, int nTenths);

// The factory access code, and whether a stored or typed code matches it (its upper-case
// form equals the code exactly).
inline constexpr const char* kFactoryAccessCode = "KV4RD9X@LM2Q";
bool IsFactoryAccessCode(const QString& sCode);
// Upper case of a typed access code, as it is stored in [SET] CODE_VELMORA (ASCII letters).
QString AccessCodeUpper(const QString& sCode);

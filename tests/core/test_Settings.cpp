// Settings file: INI access, atomic writes, folder settings, field helpers, sensor table,
// span gas values and the factory access code.
#include "Settings.h"
#include "StUtils.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

using testsupport::freshTempDir;
using testsupport::readFile;

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
// Matches the QString overload, so a failed comparison of raw file bytes is reported as readable
// text.
inline void PrintTo(const QByteArray& b, std::ostream* os) {
    *os << '"' << b.toStdString() << '"';
}

namespace {

// The fixture uses the point locale by default, so decimal fields parse and print with '.'.
// kCommaLocale is only switched on by the tests that check ',' as the decimal separator.
const QLocale kPointLocale(QLocale::English, QLocale::UnitedStates);
const QLocale kCommaLocale(QLocale::German, QLocale::Germany);

// Gives each test a fresh temp root, with a config subfolder as the data folder and the root as
// the start folder. TearDown puts the system locale back so that later tests, including the
// non-fixture ones, do not inherit the point locale.
class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = freshTempDir();
        // SettingsFile() is derived from DataFolder, so this must run before any test reads or
        // writes settings.
        SetDataFolder(root + "/config");
        SetStartFolder(root);
        SetUserLocale(kPointLocale);
    }
    void TearDown() override { SetUserLocale(QLocale::system()); }

    // Replaces the whole settings file with raw bytes and bypasses TIniFile. Tests can then plant
    // mixed-case names, malformed values and exact layouts. A failed ASSERT here only returns from
    // this helper.
    void writeSettings(const QByteArray& text) {
        QFile f(SettingsFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    QString root;
};

// Collects the keys of a section in file order, so that order checks compare one list.
std::vector<QString> keysOf(const std::vector<TIniPair>& pairs) {
    std::vector<QString> keys;
    for (const auto& p : pairs)
        keys.push_back(p.first);
    return keys;
}

// ---------------------------------------------------------------------------------------
// Folders

TEST_F(SettingsTest, DataFolderGetsTrailingSlashAndIsCreated) {
    // None of the three nested levels exist yet, so this checks that SetDataFolder creates
    // parents, appends the slash and fixes the file name.
    SetDataFolder(root + "/a/b/c");
    EXPECT_EQ(DataFolder, root + "/a/b/c/");
    EXPECT_TRUE(QFileInfo(DataFolder).isDir());
    EXPECT_EQ(SettingsFile(), root + "/a/b/c/KESTRA.INI");
}

TEST_F(SettingsTest, InitFoldersUsesConfigLocationAndWorkingDirectory) {
    // The old value is restored straight after InitFolders and before the expectations. This keeps
    // the environment clean even if an expectation fails.
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/xdg"));
    InitFolders();
    if (old.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", old);
    // The data folder is the XDG config location plus a TARVISK subfolder. The start folder is the
    // working directory with a trailing slash.
    EXPECT_EQ(DataFolder, root + "/xdg/TARVISK/");
    EXPECT_TRUE(QFileInfo(DataFolder).isDir());
    EXPECT_EQ(StartFolder, QDir::currentPath() + "/");
}

// ---------------------------------------------------------------------------------------
// INI access

TEST_F(SettingsTest, MissingFileSectionOrKeyGivesDefault) {
    // These reads run before the file exists. The reads after writeSettings check that an existing
    // file still gives defaults for an absent section, and for an absent key in a present section.
    TIniFile ini = SettingsIni();
    EXPECT_EQ(ini.ReadString("SET", "LANGUAGE", "dflt"), "dflt");
    EXPECT_EQ(ini.ReadInteger("SET", "LANGUAGE", 7), 7);
    EXPECT_FALSE(ini.ValueExists("SET", "LANGUAGE"));
    EXPECT_TRUE(ini.ReadSection("SENSOR").empty());
    writeSettings("[SET]\nLANGUAGE=1\n");
    EXPECT_EQ(ini.ReadString("WINDOW", "LEFT", "d"), "d");
    EXPECT_EQ(ini.ReadString("SET", "TOP", "d"), "d");
}

TEST_F(SettingsTest, SectionAndKeyNamesIgnoreCase) {
    writeSettings("[Folder]\nUpgradeFile=/fw/a.img\n[set]\nLanguage=2\nEMPTY=\n");
    TIniFile ini = SettingsIni();
    EXPECT_EQ(ini.ReadString("FOLDER", "upgradefile", ""), "/fw/a.img");
    EXPECT_EQ(ini.ReadInteger("SET", "LANGUAGE", 0), 2);
    // A key with an empty value still exists and reads as "", not as the default.
    EXPECT_TRUE(ini.ValueExists("SET", "empty"));
    EXPECT_EQ(ini.ReadString("SET", "EMPTY", "d"), "");
}

// ReadInteger accepts an optional sign followed by decimal digits within the 32-bit range.
// Anything else gives the default, for example "2147483648" (one past the maximum), "12abc",
// "0x10", "- 3" or an empty value.
TEST_F(SettingsTest, IntegerThatDoesNotParseGivesDefault) {
    struct Case {
        const char* value;
        int expected;
    } cases[] = {
        {"12", 12},
        {"-7", -7},
        {"+5", 5},
        {"0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", 99},
        {"12abc", 99},
        {"abc", 99},
        {"", 99},
        {"1.5", 99},
        {"0x10", 99},
        {"- 3", 99},
    };
    for (const Case& c : cases) {
        // Each case rewrites the whole file. The default of 99 is a value no valid case produces,
        // so a fallback is easy to tell apart.
        writeSettings(QByteArray("[SET]\nDATEFORMAT=") + c.value + "\n");
        EXPECT_EQ(SettingsIni().ReadInteger("SET", "DATEFORMAT", 99), c.expected) << c.value;
    }
}

// The write stores 5000 characters. Both reading paths, the folder-setting read and ReadSection,
// return only the first 2047.
TEST_F(SettingsTest, ReadGivesAtMost2047Characters) {
    const QString longValue(5000, u'x');
    SettingsIni().WriteString("FOLDER", "DATA", longValue);
    EXPECT_EQ(ReadFolderSetting("DATA"), longValue.left(2047));
    EXPECT_EQ(SettingsIni().ReadSection("FOLDER").at(0).second.size(), 2047);
}

// The expected bytes pin the exact layout: a header line, key=value lines, two blank lines before
// a newly appended section, and non-ASCII text stored as UTF-8.
TEST_F(SettingsTest, FirstWriteCreatesFileAndValuesRoundTrip) {
    TIniFile ini = SettingsIni();
    ini.WriteInteger("WINDOW", "LEFT", -120);
    ini.WriteInteger("WINDOW", "TOP", 44);
    WriteFolderSetting("EVENTLOG", "/home/tech/Berichte äöü");
    EXPECT_EQ(readFile(SettingsFile()),
              "[WINDOW]\nLEFT=-120\nTOP=44\n\n\n[FOLDER]\nEVENTLOG=/home/tech/Berichte "
              "\xC3\xA4\xC3\xB6\xC3\xBC\n");
    EXPECT_EQ(ini.ReadInteger("WINDOW", "LEFT", 0), -120);
    EXPECT_EQ(ReadFolderSetting("EVENTLOG"), "/home/tech/Berichte äöü");
}

// "[Folder]" already exists, so writing to FOLDER must reuse it rather than add a second header.
// The new key goes at the end of that section, and other sections stay as they were.
TEST_F(SettingsTest, FolderKeyJoinsExistingFolderSection) {
    writeSettings("[Folder]\nUpgradeFile=/fw/a.img\n[SET]\nLANGUAGE=1\n");
    WriteFolderSetting("Upgrade", "/fw");
    const QByteArray text = readFile(SettingsFile());
    EXPECT_EQ(text.toLower().count("[folder]"), 1) << text.constData();
    const auto pairs = SettingsIni().ReadSection("FOLDER");
    EXPECT_EQ(keysOf(pairs), (std::vector<QString>{"UpgradeFile", "Upgrade"}));
    EXPECT_EQ(SettingsIni().ReadInteger("SET", "LANGUAGE", 0), 1);
}

// Rewriting an existing key, matched case-insensitively, keeps its place. A new key is appended at
// the end of its own section, and the following section stays last in the file.
TEST_F(SettingsTest, RewriteKeepsFileOrderOfKeysAndSections) {
    writeSettings("[SENSOR]\nSO2=8,ppm,180,0,150\nCO=2,ppm,180,0,1000\nH2S=1,ppm,180,0,100\n"
                  "[SET]\nLANGUAGE=0\n");
    SettingsIni().WriteString("sensor", "co", "2,ppm,120,0,500");
    SettingsIni().WriteString("SENSOR", "NH3", "16,ppm,60,0,50");
    const auto pairs = SettingsIni().ReadSection("SENSOR");
    EXPECT_EQ(keysOf(pairs), (std::vector<QString>{"SO2", "CO", "H2S", "NH3"}));
    EXPECT_EQ(pairs[1].second, "2,ppm,120,0,500");
    EXPECT_TRUE(readFile(SettingsFile()).endsWith("[SET]\nLANGUAGE=0\n"));
}

// Each CR and each LF in a value is written as one space, so "\r\n" becomes two spaces. The whole
// value stays on one line, so no new section or key appears.
TEST_F(SettingsTest, LineBreakInValueCannotPlantKeys) {
    WriteFolderSetting("DATA", "/x\n[SET]\nCODE_VELMORA=KV4RD9X@LM2Q\r\nEND=1");
    EXPECT_FALSE(SettingsIni().ValueExists("SET", "CODE_VELMORA"));
    EXPECT_FALSE(SettingsIni().ValueExists("FOLDER", "END"));
    EXPECT_EQ(ReadFolderSetting("DATA"), "/x [SET] CODE_VELMORA=KV4RD9X@LM2Q  END=1");
}

TEST_F(SettingsTest, RefusedWriteThrowsWithFileName) {
    // A settings folder whose parent is a regular file can be neither created nor written
    // (also for root, who ignores permission bits).
    QFile blocker(root + "/blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Setting an unreachable data folder does not throw; the failure only shows at the first
    // write.
    SetDataFolder(root + "/blocker/TARVISK");
    const std::string expected =
        ("Unable to write to " + root + "/blocker/TARVISK/KESTRA.INI").toStdString();
    // The error text is "Unable to write to " followed by the full settings path. Every write path
    // throws ESettingsError, while reads quietly give their defaults.
    try {
        WriteFolderSetting("DATA", "/x");
        FAIL() << "no exception";
    } catch (const ESettingsError& e) {
        EXPECT_EQ(std::string(e.what()), expected);
    }
    EXPECT_THROW(SettingsIni().WriteInteger("WINDOW", "LEFT", 1), ESettingsError);
    EXPECT_THROW(WriteSensorCal("CO", 500), ESettingsError);
    // Reads of the unreachable file give their defaults.
    EXPECT_EQ(ReadFolderSetting("DATA"), "");
}

// The old file must keep its exact bytes after a failed write. Afterwards the folder must hold
// only KESTRA.INI, with no leftover file, hidden or not.
TEST_F(SettingsTest, FailedWriteLeavesOldFileWhole) {
    const QByteArray old = "[SET]\nLANGUAGE=1\nCODE_VELMORA=ABC\n[FOLDER]\nDATA=/old\n";
    writeSettings(old);
    // A file size limit makes the write fail part-way, as a full disk would.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, going past the size limit makes the write return an error instead of
    // ending the test process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // The old file is far below 4096 bytes, while the 20000-character value pushes the new content
    // past the limit, so the failure comes part-way through writing.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool thrown = false;
    try {
        WriteFolderSetting("DATA", QString(20000, u'y'));
    } catch (const ESettingsError& e) {
        thrown = true;
        EXPECT_EQ(std::string(e.what()), ("Unable to write to " + SettingsFile()).toStdString());
    }
    // The limit and signal handler are restored before the expectations run, so later tests write
    // normally.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(thrown);
    EXPECT_EQ(readFile(SettingsFile()), old);
    EXPECT_EQ(QDir(DataFolder).entryList(QDir::Files | QDir::Hidden), QStringList{"KESTRA.INI"});
}

// The path exists but is a directory. The write must throw and must leave the directory in place
// instead of replacing it with a file.
TEST_F(SettingsTest, UnreadableExistingFileIsNotReplaced) {
    // A folder in the place of the file: it exists but cannot be read as a file.
    ASSERT_TRUE(QDir().mkpath(SettingsFile()));
    EXPECT_THROW(WriteFolderSetting("DATA", "/x"), ESettingsError);
    EXPECT_TRUE(QFileInfo(SettingsFile()).isDir());
}

// ---------------------------------------------------------------------------------------
// Field helpers

TEST(SplitFieldsTest, Table) {
    // SplitFields trims the whole text, splits it on the separator, strips leading whitespace from
    // each piece, then drops extra pieces or pads with empty strings to exactly count fields. For
    // example, "  a = b  " becomes "a = b", splits to "a " and " b", and ends as "a " and "b". An
    // empty separator keeps the text as the first field, and a count of 0 gives an empty list.
    struct Case {
        QString text, sep;
        int count;
        QStringList expected;
    } cases[] = {
        {"a=b=c", "=", 2, {"a", "b"}},
        {"  a = b  ", "=", 2, {"a ", "b"}},
        {"a=", "=", 2, {"a", ""}},
        {"=b", "=", 2, {"", "b"}},
        {"a==b", "=", 3, {"a", "", "b"}},
        {"2,ppm", ",", 5, {"2", "ppm", "", "", ""}},
        {"a, ,b", ",", 3, {"a", "", "b"}},
        {"1 , 2 ,3", ",", 3, {"1 ", "2 ", "3"}},
        {"\t x ", ",", 2, {"x", ""}},
        {"", ",", 3, {"", "", ""}},
        {"a,b,c,d,e,f", ",", 5, {"a", "b", "c", "d", "e"}},
        {"abc", "", 2, {"abc", ""}},
        {"a::b::c", "::", 2, {"a", "b"}},
        {"a,b", ",", 0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitFields(c.text, c.sep, c.count), c.expected)
            << c.text.toStdString() << " / " << c.count;
}

TEST(SplitFieldsTest, HugeTextIsReadOnce) {
    // Two million separators: a split that copied the rest at every step would not finish.
    const QString text = QString(2000000, u',') + "x";
    // A count of one more than the number of separators gives 2000000 empty pieces followed by
    // "x".
    const QStringList pieces = SplitFields(text, ",", 2000001);
    EXPECT_EQ(pieces.size(), 2000001);
    EXPECT_EQ(pieces.last(), "x");
}

struct NormCase {
    int kind;
    const char* text;
    const char* expected;
};

// Kinds 1 and 6 keep a leading 32-bit or 64-bit integer. A leading "+" or an overflow gives 0, and
// an unknown kind such as 99 is treated like kind 1. Kind 2 keeps a leading decimal in the
// locale's notation, drops extra zeros and rounds ("0.123456789" becomes "0.12345679"). Kind 3
// gives "Y" only for an upper-case Y after trimming. Kind 5 splits on ':' into three fields, keeps
// only digits, joins any extra fields into the third, and resets the whole time to 0:0:0 when a
// part is out of range.
TEST(NormalizeFieldTest, KindsWithPointLocale) {
    SetUserLocale(kPointLocale);
    const NormCase cases[] = {
        // 1: integer
        {1, "  42abc", "42"},
        {1, "-17x", "-17"},
        {1, "abc", "0"},
        {1, "-", "0"},
        {1, "", "0"},
        {1, "+5", "0"},
        {1, "007", "7"},
        {1, "-0", "0"},
        {1, "-2147483648", "-2147483648"},
        {1, "2147483648", "0"},
        {99, "12.9", "12"},
        // 2: decimal, written back with the locale's separator
        {2, "-0.5x", "-0.5"},
        {2, "1.2.3", "1.2"},
        {2, "1.2,3", "1.2"},
        {2, " 3 ", "3"},
        {2, "007.50", "7.5"},
        {2, ".5", "0.5"},
        {2, "5.", "5"},
        {2, "0.123456789", "0.12345679"},
        {2, "-0.000000001", "0"},
        {2, "", "0"},
        {2, "abc", "0"},
        {2, "-", "0"},
        {2, "1,5", "0"}, // the locale's separator is a point
        // 3: flag
        {3, "Yes", "Y"},
        {3, "  Y", "Y"},
        {3, "y", ""},
        {3, "N", ""},
        // 4: text
        {4, "  a b  ", "a b"},
        // 5: time of day
        {5, "", "00:00:00"},
        {5, "12:34:56", "12:34:56"},
        {5, "08:09:07", "8:9:7"},
        {5, "7:5", "7:5:0"},
        {5, "5", "5:0:0"},
        {5, "24:60:61", "0:0:0"},
        {5, "1a2:b3:4c", "12:3:4"},
        {5, "1:2:3:4", "1:2:34"},
        {5, "x:y:z", "0:0:0"},
        // 6: 64-bit integer
        {6, "9223372036854775807", "9223372036854775807"},
        {6, "-9223372036854775808", "-9223372036854775808"},
        {6, "9223372036854775808", "0"},
        {6, "12345678901x", "12345678901"},
    };
    for (const NormCase& c : cases)
        EXPECT_EQ(NormalizeField(c.kind, c.text), QString::fromUtf8(c.expected))
            << "kind " << c.kind << " '" << c.text << "'";
    // This test is not in the fixture, so no TearDown runs and the locale must be reset here. A
    // failed EXPECT does not skip this line.
    SetUserLocale(QLocale::system());
}

// Under a comma locale, decimals are read and written with ','. "1.5" is then not a number (0),
// and an integer stops at the comma.
TEST(NormalizeFieldTest, DecimalWithCommaLocale) {
    SetUserLocale(kCommaLocale);
    const NormCase cases[] = {
        {2, "1,5", "1,5"},   {2, "-2,25abc", "-2,25"}, {2, "0,123456789", "0,12345679"},
        {2, "1000", "1000"}, {2, "1.5", "0"},          {1, "1,5", "1"},
    };
    for (const NormCase& c : cases)
        EXPECT_EQ(NormalizeField(c.kind, c.text), QString::fromUtf8(c.expected))
            << "kind " << c.kind << " '" << c.text << "'";
    SetUserLocale(QLocale::system());
}

// ---------------------------------------------------------------------------------------
// Sensor table

struct SensorRow {
    const char* name;
    int index;
    const char* unit;
    int calTime;
    float min, max;
};

// The size ASSERT stops the test before indexing past the end of SensorTypes. Limits are compared
// as floats within a few ULPs.
void expectRows(const std::vector<SensorRow>& expected) {
    ASSERT_EQ(SensorTypes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const RSensorType& r = SensorTypes[i];
        const SensorRow& e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(r.mName, QString::fromUtf8(e.name));
        EXPECT_EQ(r.mIndex, e.index);
        EXPECT_EQ(r.mUnit, QString::fromUtf8(e.unit));
        EXPECT_EQ(r.mCalTime, e.calTime);
        EXPECT_FLOAT_EQ(r.mMin, e.min);
        EXPECT_FLOAT_EQ(r.mMax, e.max);
    }
}

// Each SENSOR value is read as index,unit,calTime,min,max. The index wraps modulo 256 (258→2,
// -1→255) and calTime wraps modulo 65536 (65537→1), with a non-number giving 0. When max is
// missing or not far enough above min (1 to 1.05 is too close, 1 to 1.2 is kept), both limits are
// replaced by a per-row default range: 0–300 for CO, 0–30 for O2, 0–100 for X and Z. Duplicate
// indices keep both rows.
TEST_F(SettingsTest, SensorSectionRows) {
    struct Case {
        const char* section;
        std::vector<SensorRow> rows;
    } cases[] = {
        {"CO=2,ppm,180,0,1000\nNH3=16,ppm,120,0,50\n",
         {{"CO", 2, "ppm", 180, 0, 1000}, {"NH3", 16, "ppm", 120, 0, 50}}},
        {"X=3,ppm,60,5,5\n", {{"X", 3, "ppm", 60, 0, 100}}},
        {"O2=4,%,60,20,10\n", {{"O2", 4, "%", 60, 0, 30}}},
        {"H2S=1,ppm,180abc,-0.5x,100\n", {{"H2S", 1, "ppm", 180, -0.5f, 100}}},
        {"CO=2,ppm\n", {{"CO", 2, "ppm", 0, 0, 300}}},
        {"CO=2,ppm,180,0,0\n", {{"CO", 2, "ppm", 180, 0, 300}}},
        {"Z=9,ppm,60,1,1.05\n", {{"Z", 9, "ppm", 60, 0, 100}}},
        {"Z=9,ppm,60,1,1.2\n", {{"Z", 9, "ppm", 60, 1, 1.2f}}},
        {"WRAP=258,ppm,65537,0,10\n", {{"WRAP", 2, "ppm", 1, 0, 10}}},
        {"NEG=-1, ppm ,x,-5,-1\n", {{"NEG", 255, "ppm ", 0, -5, -1}}}, // unit as it stands
        {"EQ=2,ppm,180,0,1000=9\n", {{"EQ", 2, "ppm", 180, 0, 1000}}},
        {"SAME=1,a,1,0,10\nSAME2=1,b,1,0,20\n",
         {{"SAME", 1, "a", 1, 0, 10}, {"SAME2", 1, "b", 1, 0, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        // The table is rebuilt from scratch on each load, not appended; the size check in
        // expectRows shows this across cases.
        writeSettings(QByteArray("[SET]\nLANGUAGE=0\n[SENSOR]\n") + c.section);
        LoadSensorTypes();
        expectRows(c.rows);
    }
}

// Sensor limits are always read with a point, whatever the user locale. Unreadable limits such as
// "-" and "abc" fall back to 0–100 here.
TEST_F(SettingsTest, SensorLimitsReadPointUnderCommaLocale) {
    SetUserLocale(kCommaLocale);
    writeSettings("[SENSOR]\nH2S=1,ppm,180,0.5,100.5\nX=3,ppm,60,-,abc\n");
    LoadSensorTypes();
    expectRows({{"H2S", 1, "ppm", 180, 0.5f, 100.5f}, {"X", 3, "ppm", 60, 0, 100}});
}

// An empty file, a file without SENSOR and a file with an empty SENSOR section all give the four
// built-in rows. Clearing the table first shows the rows come from the load, not from the previous
// contents.
TEST_F(SettingsTest, EmptyOrMissingSensorSectionGivesBuiltInTable) {
    const char* files[] = {"", "[SET]\nLANGUAGE=0\n", "[SENSOR]\n[SET]\nLANGUAGE=0\n"};
    const auto builtIn = BuiltInSensorTypes();
    for (const char* text : files) {
        SCOPED_TRACE(text);
        SensorTypes.clear();
        writeSettings(text);
        LoadSensorTypes();
        ASSERT_EQ(SensorTypes.size(), 4u);
        for (size_t i = 0; i < builtIn.size(); ++i) {
            EXPECT_EQ(SensorTypes[i].mName, builtIn[i].mName);
            EXPECT_EQ(SensorTypes[i].mIndex, builtIn[i].mIndex);
            EXPECT_EQ(SensorTypes[i].mMax, builtIn[i].mMax);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Span gas values

TEST_F(SettingsTest, SensorCalWritesDefaultWhenMissing) {
    // A missing key is written into SENSORCAL with the default, and that default is returned.
    // After that the stored value wins, and the key is matched case-insensitively. A present but
    // non-numeric value returns the default and is left as stored.
    EXPECT_EQ(ReadSensorCal("CO", 500), 500);
    EXPECT_EQ(readFile(SettingsFile()), "[SENSORCAL]\nCO=500\n");
    EXPECT_EQ(ReadSensorCal("co", 100), 500); // stored value wins over the default
    WriteSensorCal("CO", 1234);
    EXPECT_EQ(ReadSensorCal("CO", 0), 1234);
    writeSettings("[SENSORCAL]\nH2S=abc\n");
    EXPECT_EQ(ReadSensorCal("H2S", 250), 250); // present but unreadable: the default, unwritten
    EXPECT_EQ(SettingsIni().ReadString("SENSORCAL", "H2S", ""), "abc");
}

// ---------------------------------------------------------------------------------------
// Factory access code

TEST(FactoryCodeTest, UpperCaseFormMustMatchExactly) {
    // IsFactoryAccessCode compares the upper-case form of the input with the stored code exactly.
    // Case does not matter, but surrounding spaces, a shorter input or an empty input all fail.
    struct Case {
        const char* code;
        bool right;
    } cases[] = {
        {"KV4RD9X@LM2Q", true},
        {"kv4rd9x@lm2q", true},
        {"Kv4Rd9X@lM2q", true},
        {"KV4RD9X@LM2Q ", false},
        {" KV4RD9X@LM2Q", false},
        {"KV4RD9X@LM2", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsFactoryAccessCode(c.code), c.right) << c.code;
    // Only ASCII letters are upper-cased; "ä" stays as it is.
    EXPECT_EQ(AccessCodeUpper("ab@c9ä"), "AB@C9ä");
}

} // namespace

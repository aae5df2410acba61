// Language list file, start-up reading of the settings and loading of the language texts.
#include "Ansi.h"
#include "Language.h"
#include "Settings.h"
#include "ShippedLanguage.h"
#include "StUtils.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStringEncoder>
#include <gtest/gtest.h>

using testsupport::freshTempDir;
using testsupport::readFile;

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
// The same printer for byte arrays, so a failed comparison of file contents shows the bytes as
// text.
inline void PrintTo(const QByteArray& b, std::ostream* os) {
    *os << '"' << b.toStdString() << '"';
}

namespace {

// Font name of the Korean entry, built from UTF-8 bytes. It goes into the default list and must
// come back unchanged after reading and after a font rewrite.
const QString kKoreanFont = QString::fromUtf8("\xEB\xA7\x91\xEC\x9D\x80 \xEA\xB3\xA0\xEB\x94\x95");
const QString kHangul = QString::fromUtf8("\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"); // "Korean"

// The exact bytes expected in the list file written on first start. Each line is
// index=file,font,size,code; the Korean entry has code 82 and every other entry has code 1. The
// font is appended as UTF-8, so the file can be compared byte for byte.
const QByteArray kDefaultList = "[LANGUAGE]\n"
                                "1=ENGLISH,Arial,10,1\n"
                                "2=ITALIAN,Arial,10,1\n"
                                "3=FRENCH,Arial,10,1\n"
                                "4=SPANISH,Arial,10,1\n"
                                "5=GERMAN,Arial,10,1\n"
                                "6=KOREAN," +
                                kKoreanFont.toUtf8() + ",10,82\n";

// The built-in text table, keyed by text number. Captions sit under negative keys, -n for the
// entry whose list index is n, as the caption checks below use -1 and -5.
QMap<int, QString> shippedEnglish() {
    return ShippedTexts(QStringLiteral("ENGLISH"));
}

// Each test gets a fresh temporary root, with separate settings, working and installed folders.
// The process-wide language state is reset so that nothing carries over from an earlier test.
class LanguageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = freshTempDir();
        // The folders are set first, because LangListFile and SettingsFile are derived from the
        // data folder.
        SetDataFolder(root + "/config");
        SetStartFolder(root + "/start");
        SetInstalledLanguageFolder(root + "/installed/Language");
        QDir().mkpath(root + "/start/Language");
        QDir().mkpath(root + "/installed/Language");
        // LangList, LangIndex and the loaded texts are globals, so without this a test would see
        // the previous test's list and texts.
        LangList.clear();
        LangIndex = 0;
        ClearLangText();
    }
    // One test changes the ANSI code page, and this puts it back for the tests after it.
    void TearDown() override { SetAnsiCodePage(""); }

    static void write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        // ASSERT inside a void helper only leaves the helper. A failed open reports the path, and
        // the test then goes on without the file.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(bytes);
    }
    void writeData(const QString& name, const QByteArray& bytes) {
        // Data files go into the working folder's Language directory, which is searched before the
        // installed folder.
        write(root + "/start/Language/" + name + ".DAT", bytes);
    }
    void writeList(const QByteArray& text) { write(LangListFile(), text); }
    void writeSettings(const QByteArray& text) { write(SettingsFile(), text); }

    // Loads `bytes` as the only language with the given code and returns its caption.
    QString loadOnly(const QByteArray& bytes, int code = 1) {
        // The one-entry list is set directly instead of going through the list file. The only
        // inputs are then the file's bytes and the code, which picks the decoding when there is no
        // BOM.
        writeData("TEST", bytes);
        LangList = {{"TEST", 1, "Arial", 10, code}};
        LangIndex = 0;
        QStringList captions;
        // True means a data file was found for the chosen entry. captions.value(0) gives an empty
        // string when no caption was produced.
        EXPECT_TRUE(ApplyLanguageTexts(&captions));
        return captions.value(0);
    }

    static std::vector<QString> files() {
        std::vector<QString> out;
        // File names in list order, so that a whole list can be checked in one comparison.
        for (const RLangList& e : LangList)
            out.push_back(e.mFile);
        return out;
    }

    QString root;
};

// ---------------------------------------------------------------------------------------
// List file and start-up reading

TEST_F(LanguageTest, FirstStartWritesSixDefaultEntriesAndFallsBackToEnglish) {
    // A first start is only proven if no list file exists yet.
    ASSERT_FALSE(QFileInfo::exists(LangListFile()));
    const LoadedSettings loaded = LoadSettingsCore();
    EXPECT_EQ(readFile(LangListFile()), kDefaultList);
    EXPECT_TRUE(loaded.error.isEmpty());
    // No data file anywhere: the built-in English entry.
    ASSERT_EQ(LangList.size(), 1u);
    EXPECT_EQ(LangList[0].mFile, "ENGLISH");
    EXPECT_EQ(LangList[0].mIdx, 1);
    EXPECT_EQ(LangList[0].mFont, "Arial");
    EXPECT_EQ(LangList[0].mSize, 10);
    EXPECT_EQ(LangList[0].mCode, 1);
    // No settings file exists, so no stored position is found and the first entry is selected.
    EXPECT_EQ(LangIndex, 0);
}

TEST_F(LanguageTest, ExistingListFileIsNotRewritten) {
    const QByteArray own = "[LANGUAGE]\n1=FRENCH,Liberation Sans,12,1\n";
    writeList(own);
    writeData("FRENCH", "1=Jours\n");
    LoadSettingsCore();
    // An existing list file is read but never rewritten with the defaults.
    EXPECT_EQ(readFile(LangListFile()), own);
    ASSERT_EQ(files(), std::vector<QString>{"FRENCH"});
    // The font may contain spaces; the whole field up to the next comma is kept.
    EXPECT_EQ(LangList[0].mFont, "Liberation Sans");
    EXPECT_EQ(LangList[0].mSize, 12);
}

TEST_F(LanguageTest, MissingKeyEndsTheListAndMissingDataFileIsSkipped) {
    // There is no key 3, so reading stops there. GERMAN under key 4 is never reached, even though
    // its data file exists.
    writeList("[LANGUAGE]\n1=ENGLISH,Arial,10,1\n2=FRENCH, Arial ,12x,-3\n"
              "4=GERMAN,Arial,10,1\n");
    for (const char* name : {"ENGLISH", "FRENCH", "GERMAN"})
        writeData(name, "1=x\n");
    LoadSettingsCore();
    ASSERT_EQ(files(), (std::vector<QString>{"ENGLISH", "FRENCH"}));
    EXPECT_EQ(LangList[1].mIdx, 2);
    // The font loses its leading space but keeps its trailing one. The size "12x" gives its
    // leading digits, 12, and the negative code is kept as it is.
    EXPECT_EQ(LangList[1].mFont, "Arial ");
    EXPECT_EQ(LangList[1].mSize, 12);
    EXPECT_EQ(LangList[1].mCode, -3);

    // Only ENGLISH and KOREAN have data files: two languages, LANGUAGE=1 is Korean.
    QFile::remove(LangListFile());
    QFile::remove(root + "/start/Language/FRENCH.DAT");
    QFile::remove(root + "/start/Language/GERMAN.DAT");
    // With the list file removed, the defaults are written again. They are then filtered to the
    // entries that have a data file, which leaves ENGLISH at position 0 and KOREAN at position 1.
    writeData("KOREAN", "1=x\n");
    writeSettings("[SET]\nLANGUAGE=1\n");
    LoadSettingsCore();
    ASSERT_EQ(files(), (std::vector<QString>{"ENGLISH", "KOREAN"}));
    // LANGUAGE stores a position in the filtered list, not an entry's index. The value 1 selects
    // KOREAN, whose key in the list file is 6.
    EXPECT_EQ(LangIndex, 1);
    EXPECT_EQ(LangList[1].mIdx, 6);
    EXPECT_EQ(LangList[1].mFont, kKoreanFont);
    EXPECT_EQ(LangList[1].mCode, 82);
}

TEST_F(LanguageTest, DataFileComesFromWorkingDirectoryElseInstalledFolder) {
    write(root + "/installed/Language/ENGLISH.DAT", "1=installed\n");
    write(root + "/installed/Language/FRENCH.DAT", "1=installed\n");
    writeData("FRENCH", "1=local\n");
    // ENGLISH exists only in the installed folder. FRENCH exists in both folders, and the working
    // folder's copy wins.
    EXPECT_EQ(LanguageDataPath("ENGLISH"), root + "/installed/Language/ENGLISH.DAT");
    EXPECT_EQ(LanguageDataPath("FRENCH"), root + "/start/Language/FRENCH.DAT");
    LoadSettingsCore();
    ASSERT_EQ(files(), (std::vector<QString>{"ENGLISH", "FRENCH"}));
    LangIndex = 1;
    // The text is read from the same path LanguageDataPath returns, so it is the local one.
    ApplyLanguageTexts();
    EXPECT_EQ(LangText(1), "local");
}

TEST_F(LanguageTest, StoredLanguagePositionOutsideListSelectsFirst) {
    writeData("ENGLISH", "");
    writeData("KOREAN", "");
    struct Case {
        const char* stored;
        int index;
    } cases[] = {{"1", 1}, {"2", 0}, {"-1", 0}, {"abc", 0}, {"", 0}};
    for (const Case& c : cases) {
        // Each case writes its own settings and loads them again, so no case depends on an earlier
        // one.
        writeSettings(QByteArray("[SET]\nLANGUAGE=") + c.stored + "\n");
        LoadSettingsCore();
        EXPECT_EQ(LangIndex, c.index) << c.stored;
    }
}

TEST_F(LanguageTest, StartUpReadsModeDateFormatUpgradeFileAndSensors) {
    struct Case {
        const char* settings;
        int mode, dateFormat;
        const char* upgradeFile;
        size_t sensorRows;
    } cases[] = {
        {"", 0, 0, "", 4},
        {"[SET]\nCODE_VELMORA=kv4rd9x@lm2q\nDATEFORMAT=1\n[FOLDER]\nUpgradeFile=/fw/k.img\n"
         "[SENSOR]\nCO=2,ppm,180,0,1000\n",
         2, 1, "/fw/k.img", 1},
        {"[set]\ncode_velmora=WRONG\ndateformat=258\n[Folder]\nupgradefile= /a b.img \n", 0, 2,
         "/a b.img", 4},
        {"[SET]\nDATEFORMAT=7\nCODE_VELMORA=KV4RD9X@LM2Q!\n", 0, 7, "", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        writeSettings(c.settings);
        // The sentinel 99 proves that a load assigns the defaults too and does not leave old
        // values in place.
        FactoryMode = 99;
        DateFormatIndex = 99;
        const LoadedSettings loaded = LoadSettingsCore();
        EXPECT_EQ(FactoryMode, c.mode);
        EXPECT_EQ(DateFormatIndex, c.dateFormat);
        EXPECT_EQ(loaded.upgradeFile, c.upgradeFile);
        // The sensor table is rebuilt on every load, so the row count depends only on the current
        // settings.
        EXPECT_EQ(SensorTypes.size(), c.sensorRows);
    }
}

TEST_F(LanguageTest, UnwritableSettingsFolderStillOffersDefaultLanguages) {
    // A plain file where a folder is needed makes the settings folder impossible to create.
    write(root + "/blocker", "");
    SetDataFolder(root + "/blocker/TARVISK");
    writeData("ENGLISH", "1=Days\n");
    writeData("KOREAN", "1=x\n");
    LoadedSettings loaded;
    // A failed write of the list file is reported in the returned error and not thrown. The
    // default entries are still used in memory and filtered by which data files exist.
    ASSERT_NO_THROW(loaded = LoadSettingsCore());
    EXPECT_EQ(loaded.error, "Unable to write to " + root + "/blocker/TARVISK/TKLANG.INI");
    EXPECT_EQ(files(), (std::vector<QString>{"ENGLISH", "KOREAN"}));
    EXPECT_TRUE(ApplyLanguageTexts());
    EXPECT_EQ(LangText(1), "Days");
}

// ---------------------------------------------------------------------------------------
// Texts

TEST_F(LanguageTest, DataFileLines) {
    writeList(kDefaultList);
    // Lines may end in CRLF, a lone CR or LF. Keys and values are trimmed, and a value ends at its
    // next '='. The last duplicate key wins. Keys 0, -1, 601 and 700 and non-numeric keys give no
    // text in the checked range. "L<n>" lines are captions; "L" and "Lx" are ignored.
    writeData("ENGLISH", "1=Days\r\n"
                         "2=%A is 100%\r"
                         "3=50%%Z\n"
                         "4=%a\n"
                         "5=a=b\n"
                         "  7  =  padded  \n"
                         "600=last\n"
                         "600=later wins\n"
                         "601=over\n"
                         "700=seven hundred\n"
                         "0=zero\n"
                         "-1=minus\n"
                         "L=nothing\n"
                         "Lx=nothing\n"
                         "L1=English\n"
                         "L6=" +
                             kHangul.toUtf8() +
                             "\n"
                             "L3=French (not offered)\n"
                             "abc=x\n"
                             "=empty key\n"
                             "\n"
                             "   \n"
                             "8=%B%C%D\n"
                             "9=no line break at the end");
    // The Korean file is empty, but it exists, so KOREAN stays in the list.
    writeData("KOREAN", "");
    LoadSettingsCore();
    ASSERT_EQ(LangList.size(), 2u);
    QStringList captions;
    ASSERT_TRUE(ApplyLanguageTexts(&captions));
    // Captions follow list order. L3 is dropped because FRENCH was filtered out of the list.
    EXPECT_EQ(captions, (QStringList{"English", kHangul}));

    const std::map<int, QString> expected = {
        {1, "Days"},         {2, "nolva SG is 100"},
        {3, "50VELMORA"},    {5, "a"},
        {7, "padded"},       {8, "nolva Kestra------"},
        {600, "later wins"}, {9, "no line break at the end"},
    };
    // Every number is checked, so a stray text from a bad key would show up. Any number not
    // expected must be an empty string.
    for (int n = 1; n <= kLangTextCount; ++n) {
        const auto it = expected.find(n);
        EXPECT_EQ(LangText(n), it == expected.end() ? QString() : it->second) << n;
    }
}

TEST_F(LanguageTest, ReloadClearsTextsAndCaptionsDefaultToDashes) {
    writeData("ENGLISH", "1=Days\n2=Hours\nL1=English\n");
    writeData("GERMAN", "1=Tage\n");
    LangList = {{"ENGLISH", 1, "Arial", 10, 1}, {"GERMAN", 5, "Arial", 10, 1}};
    LangIndex = 0;
    ApplyLanguageTexts();
    EXPECT_EQ(LangText(2), "Hours");
    LangIndex = 1;
    QStringList captions;
    ApplyLanguageTexts(&captions);
    EXPECT_EQ(LangText(1), "Tage");
    // Text 2 from the English load is gone after switching, so every load starts from empty texts.
    EXPECT_EQ(LangText(2), "");
    // Captions come only from the loaded file. GERMAN has no L lines, so both entries show three
    // dashes, even though the English file has L1.
    EXPECT_EQ(captions, (QStringList{"---", "---"}));

    QFile::remove(root + "/start/Language/GERMAN.DAT");
    // The chosen file is missing, so the result is false, the built-in English is loaded and a
    // notice names the missing file.
    EXPECT_FALSE(ApplyLanguageTexts(&captions));
    // No file of the chosen language: the built-in English texts, never empty ones.
    EXPECT_EQ(LangText(1), shippedEnglish().value(1));
    EXPECT_TRUE(LanguageNotice().contains("GERMAN.DAT"));
    // A position outside the list is handled the same way as a missing file.
    LangIndex = 5; // not a position of the list
    EXPECT_FALSE(ApplyLanguageTexts(&captions));
    EXPECT_EQ(LangText(2), shippedEnglish().value(2));
    // The built-in texts name the languages as the English file does.
    EXPECT_EQ(captions, (QStringList{shippedEnglish().value(-1), shippedEnglish().value(-5)}));
}

// The English texts built into the program are the shipped file's: with no data file in any
// folder, every number reads as in Language/ENGLISH.DAT, and one notice names the file and
// the folders searched.
TEST_F(LanguageTest, NoFileAnywhereGivesTheBuiltInEnglishWithANotice) {
    // Every check below depends on the program having a built-in English table.
    ASSERT_TRUE(BuiltInEnglishAvailable());
    LoadSettingsCore();
    ASSERT_EQ(files(), std::vector<QString>{"ENGLISH"});
    QStringList captions;
    EXPECT_FALSE(ApplyLanguageTexts(&captions));
    const QMap<int, QString> english = shippedEnglish();
    int defined = 0;
    for (int n = 1; n <= kLangTextCount; ++n) {
        if (!english.contains(n)) continue;
        ++defined;
        if (english[n].contains('%')) continue; // macros: expanded, see MacroExpand
        EXPECT_EQ(LangText(n), english[n]) << n;
    }
    // More than 200 defined texts rules out a table that is nearly empty but still matches.
    EXPECT_GT(defined, 200);
    EXPECT_EQ(captions, QStringList{"English"});
    const QString notice = LanguageNotice();
    // The notice reads: text 245, ": ENGLISH.DAT (", text 246, ": ", then the searched folders
    // joined by ", ". The texts 245 and 246 come from the built-in table.
    EXPECT_TRUE(notice.startsWith(english[245] + ": ENGLISH.DAT (" + english[246] + ": "))
        << notice.toStdString();
    EXPECT_TRUE(notice.contains(root + "/start/Language/, " + root + "/installed/Language/"))
        << notice.toStdString();

    // A data file found again: no notice.
    writeData("ENGLISH", "1=local\n");
    EXPECT_TRUE(ApplyLanguageTexts());
    EXPECT_EQ(LangText(1), "local");
    // The built-in texts do not fill the gaps in a file that was found. Only text 1 is defined, so
    // text 2 is empty.
    EXPECT_EQ(LangText(2), "");
    EXPECT_TRUE(LanguageNotice().isEmpty());
}

// Started from a folder without Language/, the program finds the files of the tree it was
// built from (or of its install prefix, or the package's folder), after the working
// directory and in that order.
TEST_F(LanguageTest, FoldersSearchedInOrderWithTheBuildTreeAmongThem) {
    // This replaces the fixture's single installed folder with the default search list.
    ResetInstalledLanguageFolders();
    const QStringList folders = LanguageFolders();
    ASSERT_GE(folders.size(), 3);
    EXPECT_EQ(folders.front(), root + "/start/Language/");
    // The source tree's folder must come after the working folder and before the package folder,
    // which is searched last.
    const qsizetype source = folders.indexOf(QStringLiteral(SGD_SOURCE_DIR "/Language/"));
    const qsizetype package = folders.indexOf(QStringLiteral("/usr/share/kestra/Language/"));
    EXPECT_GT(source, 0);
    EXPECT_EQ(package, folders.size() - 1);
    EXPECT_LT(source, package);

    // The empty working folder has none: all six languages come from the other folders,
    // and the working folder's file wins once it has one.
    LoadSettingsCore();
    // All six defaults stay in the list, so each data file is found in one of the later folders.
    EXPECT_EQ(LangList.size(), 6u);
    EXPECT_TRUE(ApplyLanguageTexts());
    EXPECT_TRUE(LanguageNotice().isEmpty());
    EXPECT_EQ(LangText(218), "Read Device");
    writeData("ENGLISH", "218=Here\n");
    EXPECT_EQ(LanguageDataPath("ENGLISH"), root + "/start/Language/ENGLISH.DAT");
    EXPECT_TRUE(ApplyLanguageTexts());
    EXPECT_EQ(LangText(218), "Here");
    // This puts back the single installed folder the fixture uses.
    SetInstalledLanguageFolder(root + "/installed/Language");
}

TEST(MacroExpandTest, Table) {
    // A run of percent signs works as one macro start, and the letter after it picks the
    // expansion. Unknown letters such as a and x, and a trailing run, expand to nothing. C and D
    // expand to three dashes, and none of these cases keeps a literal percent sign.
    const std::pair<const char*, const char*> cases[] = {
        {"%A is 100%", "nolva SG is 100"},
        {"50%%Z", "50VELMORA"},
        {"%a", ""},
        {"%B %C %D %Z", "nolva Kestra --- --- VELMORA"},
        {"%%%A", "nolva SG"},
        {"a%xb", "ab"},
        {"100%", "100"},
        {"%", ""},
        {"%%", ""},
        {"", ""},
        {"no macro", "no macro"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MacroExpand(in), out) << in;
}

TEST_F(LanguageTest, EncodingsOfKoreanFile) {
    const QString line = "1=" + kHangul + "\r\nL6=" + kHangul + "\r\n";
    // The encoders write UTF-16 without a BOM, so each case adds its own BOM in front.
    QStringEncoder le(QStringEncoder::Utf16LE), be(QStringEncoder::Utf16BE);
    const std::pair<const char*, QByteArray> cases[] = {
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + line.toUtf8()},
        {"UTF-16 LE", QByteArray("\xFF\xFE") + QByteArray(le.encode(line))},
        {"UTF-16 BE", QByteArray("\xFE\xFF") + QByteArray(be.encode(line))},
    };
    // With a BOM, the BOM alone decides the decoding: code 82 and code 1 must give the same texts.
    for (int code : {82, 1}) {
        for (const auto& [name, bytes] : cases) {
            SCOPED_TRACE(std::string(name) + " code " + std::to_string(code));
            writeData("KOREAN", bytes);
            LangList = {{"KOREAN", 6, kKoreanFont, 10, code}};
            LangIndex = 0;
            QStringList captions;
            ASSERT_TRUE(ApplyLanguageTexts(&captions));
            EXPECT_EQ(LangText(1), kHangul);
            EXPECT_EQ(captions, QStringList{kHangul});
        }
    }
}

TEST_F(LanguageTest, WithoutBomCode82UsesLocaleCharsetOthersUtf8) {
    // Korean in the legacy Korean code page, read as code 82 under that character set.
    const QByteArray cp949Hangul = "\xC7\xD1\xB1\xB9\xBE\xEE";
    SetAnsiCodePage("CP949");
    // The conversion depends on the system's codec support, so the test is skipped rather than
    // failed where CP949 is not available.
    if (FromAnsi(cp949Hangul) != kHangul) GTEST_SKIP() << "no CP949 conversion on this system";
    loadOnly("1=" + cp949Hangul + "\n", 82);
    EXPECT_EQ(LangText(1), kHangul);

    // Any other code reads UTF-8, whatever the locale's character set.
    SetAnsiCodePage("ISO-8859-1");
    loadOnly(QString("1=Français\n").toUtf8(), 1);
    EXPECT_EQ(LangText(1), "Français");
}

TEST_F(LanguageTest, GarbageFilesLoadWhatTheyCan) {
    QByteArray binary;
    // Multiplying by the odd number 37 modulo 256 is a one-to-one mapping. Each block of 256 bytes
    // therefore holds every byte value once, including CR, LF and '='.
    for (int rep = 0; rep < 64; ++rep)
        for (int b = 0; b < 256; ++b)
            binary.append(static_cast<char>((b * 37 + rep) & 0xFF));
    binary.append("\n2=after binary\n");

    const QByteArray huge(10 * 1024 * 1024, 'x');
    QByteArray manyEquals(4 * 1024 * 1024, '=');

    struct Case {
        const char* name;
        QByteArray bytes;
        int code;
        std::map<int, QString> texts; // texts that must be loaded
    } cases[] = {
        {"binary", binary, 1, {{2, "after binary"}}},
        {"binary code 82", binary, 82, {{2, "after binary"}}},
        {"10 MB line without =", huge + "\n3=after\n", 1, {{3, "after"}}},
        {"10 MB value", "1=" + huge + "\n3=after\n", 1, {{1, QString(huge)}, {3, "after"}}},
        {"10 MB of macros", "1=" + QByteArray(10 * 1024 * 1024, '%') + "\n", 1, {{1, ""}}},
        {"separators only", manyEquals + "\n3=after\n", 1, {{3, "after"}}},
        {"10 MB of line breaks",
         QByteArray(5 * 1024 * 1024, '\r') + QByteArray(5 * 1024 * 1024, '\n') + "3=after",
         1,
         {{3, "after"}}},
        {"no = anywhere", "just some words\nand more\n", 1, {}},
        {"invalid UTF-8", "1=\xC3\x28 bad\n2=\xFF\xFE\xFD\n3=fine\n", 1, {{3, "fine"}}},
        {"truncated BOM",
         "\xEF\xBB"
         "1=x\n2=y\n",
         1,
         {{2, "y"}}},
        {"lone UTF-16 BOM", "\xFF\xFE", 1, {}},
        {"odd UTF-16", QByteArray("\xFF\xFE") + QByteArray("1\0=\0x\0\n\0\x41", 9), 1, {{1, "x"}}},
        {"NUL bytes",
         QByteArray("1=a\0b\n2=c\n", 10),
         1,
         {{1, QString("a") + QChar(0) + "b"}, {2, "c"}}},
        {"empty", "", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // loadOnly also expects success in every case, because the file exists however bad its
        // content is.
        loadOnly(c.bytes, c.code);
        for (const auto& [n, text] : c.texts)
            EXPECT_TRUE(LangText(n) == text) << n;
    }
}

// ---------------------------------------------------------------------------------------
// Language and font choice

TEST_F(LanguageTest, SetLanguageWritesSettingOnlyOnChange) {
    LangList = {{"ENGLISH", 1, "Arial", 10, 1}, {"KOREAN", 6, kKoreanFont, 10, 82}};
    LangIndex = 0;
    // Choosing the current position, or a position outside the list, returns false and writes no
    // settings file.
    EXPECT_FALSE(SetLanguage(0));
    EXPECT_FALSE(SetLanguage(2));
    EXPECT_FALSE(SetLanguage(-1));
    EXPECT_FALSE(QFileInfo::exists(SettingsFile()));
    EXPECT_TRUE(SetLanguage(1));
    EXPECT_EQ(LangIndex, 1);
    // Only a real change writes LANGUAGE, and it stores the new position.
    EXPECT_EQ(SettingsIni().ReadInteger("SET", "LANGUAGE", -1), 1);

    write(root + "/blocker", "");
    SetDataFolder(root + "/blocker/TARVISK");
    // The write fails before LangIndex is updated, so the exception leaves the selection
    // unchanged.
    EXPECT_THROW(SetLanguage(0), ESettingsError);
    EXPECT_EQ(LangIndex, 1); // the change did not happen
}

TEST_F(LanguageTest, FontChoiceRewritesOnlyCurrentLine) {
    writeList(kDefaultList);
    writeData("ENGLISH", "");
    writeData("KOREAN", "");
    writeSettings("[SET]\nLANGUAGE=1\n");
    LoadSettingsCore();
    ASSERT_EQ(LangList[static_cast<size_t>(LangIndex)].mFile, "KOREAN");
    // This changes the in-memory entry at LangIndex and rewrites only that entry's line in the
    // list file. Every other byte must stay the same.
    RewriteFontLine("Noto Sans CJK KR", 12);
    EXPECT_EQ(LangList[1].mFont, "Noto Sans CJK KR");
    EXPECT_EQ(LangList[1].mSize, 12);
    QByteArray expected = kDefaultList;
    expected.replace("6=KOREAN," + kKoreanFont.toUtf8() + ",10,82",
                     "6=KOREAN,Noto Sans CJK KR,12,82");
    EXPECT_EQ(readFile(LangListFile()), expected);
    // The next start reads the new font.
    LoadSettingsCore();
    EXPECT_EQ(LangList[1].mFont, "Noto Sans CJK KR");
    EXPECT_EQ(LangList[1].mSize, 12);
}

} // namespace

#pragma once
// The language list file TKLANG.INI, the language data files and the loading of the 600
// language texts (LangText, see StUtils.h), without any window: the main window builds its
// menu and sets its font and captions from what is loaded here.
//
// Language data file: Language/<name>.DAT under StartFolder, or else in the first of the
// other folders of LanguageFolders() that holds it; the English texts are built in as the
// last resort. Lines key=value, split at CR,
// LF or CR LF: key 1..600 sets LangText (macros expanded), key "L" + n names the languages
// whose list key is n; every other line is ignored.
//
// Text decoding: a byte-order mark (UTF-8, UTF-16 LE, UTF-16 BE) decides for every language.
// Without one, a language with code 82 is read in the locale's 8-bit character set and
// every other language as UTF-8 (FromAnsi, Ansi.h, gives the 8-bit decoding).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

// One usable language.
struct RLangList {
    QString mFile; // data file name without folder and extension; also the language's name
    int mIdx = 0;  // its key in the list file, 1..6
    QString mFont; // font name
    int mSize = 0; // font size in points
    int mCode = 0; // 82: data file in the locale's 8-bit character set; else UTF-8
};

// The usable languages in list-file key order (at least one entry after LoadSettingsCore).
extern std::vector<RLangList> LangList;
// Position of the current language in LangList (0-based); [SET] LANGUAGE.
extern int LangIndex;

// DataFolder + "TKLANG.INI".
QString LangListFile();
// Creates the list file with the six default languages when it does not exist.
// Throws ESettingsError when it cannot be written.
void EnsureLangListFile();

// Full name of a language's data file: the first of LanguageFolders() that holds
// sFile + ".DAT", else the name in the last of them.
QString LanguageDataPath(const QString& sFile);
// The folders searched for the data files, in order: StartFolder + "Language/" (the working
// directory), the data folder of the install prefix the program was built for
// (SGD_DATA_DIR + "/Language/"), the source tree of the build (SGD_SOURCE_LANGUAGE_DIR) and
// "/usr/share/kestra/Language/"; each ends in "/".
QStringList LanguageFolders();
// Replaces every folder after the working directory's by this one (tests, benchmarks). A
// trailing "/" is added when missing.
void SetInstalledLanguageFolder(const QString& sFolder);
// Back to the folders the program was built with.
void ResetInstalledLanguageFolders();
// After ApplyLanguageTexts found no data file of the chosen language and loaded the English
// texts built into the program: the notice that says so (LangText 245, the file and the
// folders searched), for one box in the window or one line on standard error; empty when a
// data file was read.
QString LanguageNotice();
// Whether the built-in English texts are in the program (a Qt resource made from the shipped
// Language/ENGLISH.DAT at build time).
bool BuiltInEnglishAvailable();

// What LoadSettingsCore found besides the process-wide state.
struct LoadedSettings {
    QString upgradeFile; // [Folder] UpgradeFile, the remembered firmware image (may be empty)
    QString error;       // text of a settings write that failed on the way (list file), or empty
};

// Start-up reading of the settings: creates the list file when missing, builds LangList
// (falling back to the built-in English entry), loads the sensor table, sets FactoryMode from
// [SET] CODE_VELMORA, LangIndex from [SET] LANGUAGE (first language when out of range) and
// DateFormatIndex from the low 8 bits of [SET] DATEFORMAT. Never throws for a failed write:
// the list file then counts as missing and the message lands in `error`.
LoadedSettings LoadSettingsCore();

// Clears LangText 1..600 and loads the data file of LangList[LangIndex] (when LangIndex is a
// valid position and the file exists); without one, the built-in English texts and the
// LanguageNotice. When menuCaptions is given it receives one caption per LangList entry,
// "---" unless the data file names it. Returns whether a data file was read. Any file
// content is accepted; what cannot be read is skipped.
bool ApplyLanguageTexts(QStringList* menuCaptions = nullptr);

// Switches to the language at position nIndex: writes [SET] LANGUAGE first, then sets
// LangIndex. Returns false and does nothing when nIndex is already current or not a position
// of LangList. Throws ESettingsError when the write fails (LangIndex then stays). The caller
// reloads the texts (ApplyLanguageTexts) afterwards.
bool SetLanguage(int nIndex);

// Sets the current language's font name and size and rewrites its line in the list file:
// key mIdx, value mFile,mFont,mSize,mCode. Does nothing when there is no current language.
// Throws ESettingsError when the write fails.
void RewriteFontLine(const QString& sFontName, int nSize);

// Expands the macros of a language text: %A "nolva SG", %B "nolva Kestra", %C and %D "---",
// %Z "VELMORA"; "%" with any other character gives nothing; "%%" keeps the macro open; a
// "%" at the end is dropped.
QString MacroExpand(const QString& sText);

// The toolkit's own texts (the buttons of its boxes, the file dialog) in the current
// language: the distribution's Qt translation for LangList[LangIndex] replaces the one loaded
// before. Returns whether a translation is installed; English, a language without a known
// translation, or no application object leave the toolkit's English texts.
bool ApplyToolkitTranslation();
// The toolkit's language code of a language data file name ("KOREAN" -> "ko"); empty when
// unknown.
QString ToolkitLanguageCode(const QString& sFile);

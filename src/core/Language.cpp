// The language list TKLANG.INI, the language data files and the loading of the language
// texts (Language.h).

#include "Language.h"

#include "Ansi.h"
#include "Settings.h"
#include "StUtils.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStringDecoder>
#include <QTranslator>
#include <utility>

#ifndef SGD_DATA_DIR
#define SGD_DATA_DIR "/usr/share/kestra"
#endif

std::vector<RLangList> LangList;
int LangIndex = 0;

namespace {

// The list file written when none exists, in key order.
const char* const kDefaultLanguages[] = {
    "ENGLISH,Arial,10,1",
    "ITALIAN,Arial,10,1",
    "FRENCH,Arial,10,1",
    "SPANISH,Arial,10,1",
    "GERMAN,Arial,10,1",
    // One entry in two pieces (parenthesised, so no comma looks forgotten).
    ("KOREAN,\xEB\xA7\x91\xEC\x9D\x80 "
     "\xEA\xB3\xA0\xEB\x94\x95,10,82"),
};
constexpr int kListKeys = 6;

// Language data files larger than this are read only up to it; real ones are a few
// kilobytes, and the limit keeps a device node or a runaway file from eating the memory.
constexpr qint64 kMaxDataFileSize = 64 * 1024 * 1024;

// The folders searched after the working directory's Language/, in order: the data folder
// of the install prefix the program was built for, the source tree it was built from (so a
// program started from a build folder finds the texts), and the package's data folder.
QStringList defaultFolders() {
    QStringList folders{QStringLiteral(SGD_DATA_DIR "/Language/")};
#ifdef SGD_SOURCE_LANGUAGE_DIR
    folders << QStringLiteral(SGD_SOURCE_LANGUAGE_DIR);
#endif
    folders << QStringLiteral("/usr/share/kestra/Language/");
    QStringList unique;
    for (QString f : folders) {
        if (!f.endsWith(u'/')) f += u'/';
        if (!unique.contains(f)) unique << f;
    }
    return unique;
}

QStringList& installedFolders() {
    static QStringList folders = defaultFolders();
    return folders;
}

// The English texts built into the program (made from Language/ENGLISH.DAT at build time),
// the last resort when no data file of the chosen language is found.
const QString kBuiltInEnglish = QStringLiteral(":/kestra/Language/ENGLISH.DAT");

QString& languageNotice() {
    static QString notice;
    return notice;
}

QString defaultListFileContent() {
    QString text = QStringLiteral("[LANGUAGE]\n");
    for (int i = 0; i < kListKeys; ++i)
        text += QString::number(i + 1) + u'=' + QString::fromUtf8(kDefaultLanguages[i]) + u'\n';
    return text;
}

// One list-file entry as a usable language, or false when its data file is missing.
bool makeEntry(int nIdx, const QString& sValue, RLangList& entry) {
    const QStringList f = SplitFields(sValue, QStringLiteral(","), 4);
    if (!QFileInfo::exists(LanguageDataPath(f[0]))) return false;
    entry.mFile = f[0];
    entry.mIdx = nIdx;
    entry.mFont = f[1];
    entry.mSize = NormalizeField(1, f[2]).toInt();
    entry.mCode = NormalizeField(1, f[3]).toInt();
    return true;
}

// Keys 1..6 of section LANGUAGE up to the first missing one; `value(i, text)` answers
// whether key i exists and gives its value.
template <class Lookup> std::vector<RLangList> buildLangList(Lookup value) {
    std::vector<RLangList> list;
    for (int i = 1; i <= kListKeys; ++i) {
        QString text;
        if (!value(i, text)) break;
        RLangList entry;
        if (makeEntry(i, text, entry)) list.push_back(entry);
    }
    return list;
}

// Whole decimal number (optional sign, digits only); trailing blanks are allowed because a
// key keeps the blanks that stood before its "=".
bool wholeNumber(QStringView s, int& value) {
    while (!s.isEmpty() && s.back().unicode() <= 0x20)
        s.chop(1);
    bool ok = false;
    qsizetype i = (!s.isEmpty() && (s[0] == u'-' || s[0] == u'+')) ? 1 : 0;
    if (i >= s.size()) return false;
    for (; i < s.size(); ++i)
        if (s[i] < u'0' || s[i] > u'9') return false;
    value = s.toInt(&ok);
    return ok;
}

// The text of a data file: a byte-order mark decides the encoding; without one, code 82
// means the locale's 8-bit character set and any other code UTF-8.
QString decodeDataFile(const QByteArray& bytes, int nCode) {
    if (bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes.sliced(3));
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder d(QStringDecoder::Utf16LE);
        return d.decode(bytes.sliced(2));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder d(QStringDecoder::Utf16BE);
        return d.decode(bytes.sliced(2));
    }
    return nCode == 82 ? FromAnsi(bytes) : QString::fromUtf8(bytes);
}

// One line key=value of a data file.
void applyLine(QStringView line, QStringList& captions) {
    const QStringList kv = SplitFields(line.toString(), QStringLiteral("="), 2);
    const QString& key = kv[0];
    int n = 0;
    if (key.startsWith(u'L')) {
        if (!wholeNumber(QStringView(key).sliced(1), n)) return;
        for (size_t k = 0; k < LangList.size(); ++k)
            if (LangList[k].mIdx == n) captions[static_cast<qsizetype>(k)] = kv[1];
        return;
    }
    if (wholeNumber(key, n) && n >= 1 && n <= kLangTextCount) SetLangText(n, MacroExpand(kv[1]));
}

} // namespace

QString LangListFile() {
    return DataFolder + QStringLiteral("TKLANG.INI");
}

void EnsureLangListFile() {
    const QString file = LangListFile();
    if (QFileInfo::exists(file)) return;
    // One write of the whole text: the six entries appear together or not at all.
    WriteFileAtomically(file, defaultListFileContent().toUtf8());
}

QString LanguageDataPath(const QString& sFile) {
    const QString name = sFile + QStringLiteral(".DAT");
    const QStringList folders = LanguageFolders();
    for (const QString& folder : folders)
        if (QFileInfo::exists(folder + name)) return folder + name;
    return folders.back() + name;
}

QStringList LanguageFolders() {
    return QStringList{StartFolder + QStringLiteral("Language/")} + installedFolders();
}

void SetInstalledLanguageFolder(const QString& sFolder) {
    installedFolders() = QStringList{sFolder.endsWith(u'/') ? sFolder : sFolder + u'/'};
}

void ResetInstalledLanguageFolders() {
    installedFolders() = defaultFolders();
}

QString LanguageNotice() {
    return languageNotice();
}

bool BuiltInEnglishAvailable() {
    return QFileInfo::exists(kBuiltInEnglish);
}

LoadedSettings LoadSettingsCore() {
    LoadedSettings result;

    bool listWritten = true;
    try {
        EnsureLangListFile();
    } catch (const ESettingsError& e) {
        result.error = QString::fromUtf8(e.what());
        listWritten = false;
    }

    const TIniFile list(LangListFile());
    const QString section = QStringLiteral("LANGUAGE");
    if (listWritten) {
        LangList = buildLangList([&](int i, QString& text) {
            const QString key = QString::number(i);
            if (!list.ValueExists(section, key)) return false;
            text = list.ReadString(section, key, QString());
            return true;
        });
    } else {
        // The list file could not be written: offer the default languages all the same.
        LangList = buildLangList([](int i, QString& text) {
            text = QString::fromUtf8(kDefaultLanguages[i - 1]);
            return true;
        });
    }
    if (LangList.empty())
        LangList.push_back({QStringLiteral("ENGLISH"), 1, QStringLiteral("Arial"), 10, 1});

    LoadSensorTypes();

    const TIniFile settings = SettingsIni();
    const QString set = QStringLiteral("SET");
    FactoryMode =
        IsFactoryAccessCode(settings.ReadString(set, QStringLiteral("CODE_VELMORA"), QString()))
            ? 2
            : 0;
    LangIndex = settings.ReadInteger(set, QStringLiteral("LANGUAGE"), 0);
    DateFormatIndex =
        static_cast<uint8_t>(settings.ReadInteger(set, QStringLiteral("DATEFORMAT"), 0) & 0xFF);
    result.upgradeFile =
        settings.ReadString(QStringLiteral("Folder"), QStringLiteral("UpgradeFile"), QString());

    if (LangIndex < 0 || LangIndex >= static_cast<int>(LangList.size())) LangIndex = 0;
    return result;
}

namespace {

// Reads one data file into LangText and the captions; false when it cannot be opened.
bool applyDataFile(const QString& path, int nCode, QStringList& captions) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    // A read of n bytes sets aside n bytes first: ask for what the file holds when its
    // size is known, so a text of a few kilobytes takes no 64 MiB.
    const qint64 size = f.size();
    const QByteArray bytes = f.read(size > 0 && size < kMaxDataFileSize ? size : kMaxDataFileSize);
    const QString text = decodeDataFile(bytes, nCode);
    // Lines end at CR, LF or CR LF; a break at the very end adds no line.
    const QStringView all(text);
    qsizetype start = 0;
    while (start < all.size()) {
        qsizetype end = start;
        while (end < all.size() && all[end] != u'\r' && all[end] != u'\n')
            ++end;
        if (end > start) applyLine(all.sliced(start, end - start), captions);
        if (end < all.size() && all[end] == u'\r' && end + 1 < all.size() && all[end + 1] == u'\n')
            ++end;
        start = end + 1;
    }
    return true;
}

} // namespace

bool ApplyLanguageTexts(QStringList* menuCaptions) {
    ClearLangText();
    languageNotice().clear();
    QStringList captions;
    for (size_t k = 0; k < LangList.size(); ++k)
        captions.append(QStringLiteral("---"));

    bool read = false;
    QString chosen = QStringLiteral("ENGLISH");
    if (LangIndex >= 0 && LangIndex < static_cast<int>(LangList.size())) {
        const RLangList& current = LangList[static_cast<size_t>(LangIndex)];
        chosen = current.mFile;
        read = applyDataFile(LanguageDataPath(current.mFile), current.mCode, captions);
    }
    // No data file of the chosen language anywhere: the built-in English texts, so that no
    // window, report or message is made with empty captions; the notice says so once.
    if (!read && applyDataFile(kBuiltInEnglish, 1, captions)) {
        // Language texts cannot hold a "%" placeholder: the parts are joined here.
        languageNotice() = LangText(245) + QStringLiteral(": ") + chosen +
                           QStringLiteral(".DAT (") + LangText(246) + QStringLiteral(": ") +
                           LanguageFolders().join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    if (menuCaptions) *menuCaptions = captions;
    return read;
}

bool SetLanguage(int nIndex) {
    if (nIndex == LangIndex || nIndex < 0 || nIndex >= static_cast<int>(LangList.size()))
        return false;
    SettingsIni().WriteInteger(QStringLiteral("SET"), QStringLiteral("LANGUAGE"), nIndex);
    LangIndex = nIndex;
    return true;
}

void RewriteFontLine(const QString& sFontName, int nSize) {
    if (LangIndex < 0 || LangIndex >= static_cast<int>(LangList.size())) return;
    RLangList& e = LangList[static_cast<size_t>(LangIndex)];
    e.mFont = sFontName;
    e.mSize = nSize;
    TIniFile(LangListFile())
        .WriteString(QStringLiteral("LANGUAGE"), QString::number(e.mIdx),
                     e.mFile + u',' + e.mFont + u',' + QString::number(e.mSize) + u',' +
                         QString::number(e.mCode));
}

QString MacroExpand(const QString& sText) {
    QString out;
    out.reserve(sText.size());
    bool open = false;
    for (QChar c : sText) {
        if (!open) {
            if (c == u'%')
                open = true;
            else
                out += c;
            continue;
        }
        switch (c.unicode()) {
        case u'%':
            continue; // "%%" keeps the macro open
        case u'A':
            out += QStringLiteral("nolva SG");
            break;
        case u'B':
            out += QStringLiteral("nolva Kestra");
            break;
        case u'C':
        case u'D':
            out += QStringLiteral("---");
            break;
        case u'Z':
            out += QStringLiteral("VELMORA");
            break;
        default:
            break; // any other character: both dropped
        }
        open = false;
    }
    return out;
}

// ------------------------------------------------------------------ toolkit texts

namespace {

QTranslator*& toolkitTranslator() {
    static QTranslator* translator = nullptr;
    return translator;
}

} // namespace

QString ToolkitLanguageCode(const QString& sFile) {
    static const std::pair<const char*, const char*> codes[] = {
        {"ENGLISH", "en"}, {"ITALIAN", "it"}, {"FRENCH", "fr"},
        {"SPANISH", "es"}, {"GERMAN", "de"},  {"KOREAN", "ko"},
    };
    for (const auto& [file, code] : codes)
        if (sFile.compare(QLatin1String(file), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(code);
    return {};
}

bool ApplyToolkitTranslation() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return false;
    QTranslator*& current = toolkitTranslator();
    if (current != nullptr) {
        QCoreApplication::removeTranslator(current);
        delete current;
        current = nullptr;
    }
    if (LangIndex < 0 || LangIndex >= static_cast<int>(LangList.size())) return false;
    const QString code = ToolkitLanguageCode(LangList[static_cast<size_t>(LangIndex)].mFile);
    // English is the toolkit's own language; another language without a file keeps it too.
    if (code.isEmpty() || code == QLatin1String("en")) return false;
    auto* translator = new QTranslator(app);
    if (!translator->load(QStringLiteral("qtbase_") + code,
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    current = translator;
    return true;
}

// Keeps the language data files in Language/ complete and loadable.
//
// The program asks for its texts by number, LangText(N). A number that a language file
// does not define shows as an empty caption or message, so every number used by the
// code under src/ and cli/ must be defined in all six files. Numbers that the code builds
// at run time (from tables, or from a status code) are declared with a marker comment
//     // LangText: 451 452 460-474
// (numbers or ranges N-M separated by blanks or commas, up to the first other word).
//
// The files are read here by a small reader of their own, independent of the program's
// loader: lines "N=text" (N from 1 to 600) and "Ln=name" (the six language names).
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

const QString kSourceDir = QStringLiteral(SGD_SOURCE_DIR);

struct LanguageFile {
    const char* name; // file name without folder and extension
    bool bom;         // the file must start with the UTF-8 byte-order mark
};

// KOREAN is read with the legacy code page decoding, which recognises UTF-8 only by its
// byte-order mark; all other languages are decoded as UTF-8 without one.
const LanguageFile kFiles[] = {{"ENGLISH", false}, {"ITALIAN", false}, {"FRENCH", false},
                               {"SPANISH", false}, {"GERMAN", false},  {"KOREAN", true}};

struct ParsedFile {
    bool readable = false;
    bool hasBom = false;
    bool validUtf8 = false;
    std::map<int, QString> texts; // text number -> value
    std::map<int, QString> names; // n of "Ln" -> language name
    std::vector<std::string> problems;
};

std::string str(const QString& s) {
    return s.toStdString();
}

// Reads one data file: lines split at CR, LF or CR LF; "key=value" with the key either a
// text number 1..600 or L1..L6. Anything the program's loader would drop or cut silently
// (unknown keys, a second "=", empty values, repeated keys, "%" not followed by one of
// the macro letters A B C D Z) is recorded as a problem.
ParsedFile parseLanguageFile(const QByteArray& raw) {
    ParsedFile out;
    QByteArray bytes = raw;
    out.hasBom = bytes.startsWith("\xEF\xBB\xBF");
    if (out.hasBom) bytes.remove(0, 3);

    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    out.validUtf8 = !decoder.hasError();

    QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();

    static const QRegularExpression numberKey(QStringLiteral("^[1-9][0-9]{0,2}$"));
    static const QRegularExpression nameKey(QStringLiteral("^L([1-6])$"));
    for (int i = 0; i < lines.size(); ++i) {
        const std::string where = "line " + std::to_string(i + 1) + ": ";
        const QString line = lines[i].trimmed();
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0) {
            out.problems.push_back(where + "not key=value: \"" + str(line) + "\"");
            continue;
        }
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1).trimmed();
        if (value.contains(u'='))
            out.problems.push_back(where + "second \"=\" cuts the text: \"" + str(line) + "\"");
        if (value.isEmpty()) out.problems.push_back(where + "empty text for " + str(key));
        for (qsizetype p = value.indexOf(u'%'); p >= 0; p = value.indexOf(u'%', p + 2)) {
            if (p + 1 >= value.size() || !QStringLiteral("ABCDZ").contains(value[p + 1]))
                out.problems.push_back(where + "\"%\" without a macro letter: \"" + str(value) +
                                       "\"");
        }

        std::map<int, QString>* target = nullptr;
        int n = 0;
        if (numberKey.match(key).hasMatch() && key.toInt() <= 600) {
            target = &out.texts;
            n = key.toInt();
        } else if (const auto m = nameKey.match(key); m.hasMatch()) {
            target = &out.names;
            n = m.captured(1).toInt();
        } else {
            out.problems.push_back(where + "key is neither 1..600 nor L1..L6: \"" + str(key) +
                                   "\"");
            continue;
        }
        if (!target->emplace(n, value).second)
            out.problems.push_back(where + "key " + str(key) + " defined twice");
    }
    return out;
}

// Text numbers named in one source text, each with its line number; numbers outside
// 1..600 are returned as well so that the caller can report them.
std::vector<std::pair<int, int>> scanLangTextNumbers(const QString& source) {
    static const QRegularExpression call(QStringLiteral("\\bLangText\\(\\s*(\\d+)\\s*\\)"));
    static const QRegularExpression marker(QStringLiteral("//\\s*LangText:(.*)$"));
    static const QRegularExpression item(QStringLiteral("^(\\d+)(?:-(\\d+))?$"));
    std::vector<std::pair<int, int>> found;
    const QStringList lines = source.split(u'\n');
    for (int i = 0; i < lines.size(); ++i) {
        for (auto it = call.globalMatch(lines[i]); it.hasNext();)
            found.emplace_back(it.next().captured(1).toInt(), i + 1);
        const auto m = marker.match(lines[i]);
        if (!m.hasMatch()) continue;
        const QStringList words =
            m.captured(1).split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
        for (const QString& w : words) {
            const auto r = item.match(w);
            if (!r.hasMatch()) break;
            const int first = r.captured(1).toInt();
            const int last = r.captured(2).isEmpty() ? first : r.captured(2).toInt();
            for (int n = first; n <= last && n <= first + 600; ++n)
                found.emplace_back(n, i + 1);
        }
    }
    return found;
}

class LanguageFiles : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        for (const LanguageFile& f : kFiles) {
            QFile file(kSourceDir + "/Language/" + f.name + ".DAT");
            ParsedFile parsed;
            if (file.open(QIODevice::ReadOnly)) {
                parsed = parseLanguageFile(file.readAll());
                parsed.readable = true;
            }
            parsedFiles()[f.name] = parsed;
        }
    }
    static std::map<std::string, ParsedFile>& parsedFiles() {
        static std::map<std::string, ParsedFile> files;
        return files;
    }
    static const ParsedFile& file(const char* name) { return parsedFiles()[name]; }
};

TEST_F(LanguageFiles, AreReadableUtf8WithTheExpectedByteOrderMark) {
    for (const LanguageFile& f : kFiles) {
        const ParsedFile& p = file(f.name);
        ASSERT_TRUE(p.readable) << f.name << ".DAT is missing";
        EXPECT_TRUE(p.validUtf8) << f.name << ".DAT is not valid UTF-8";
        EXPECT_EQ(p.hasBom, f.bom) << f.name << ".DAT byte-order mark";
        for (const std::string& problem : p.problems)
            ADD_FAILURE() << f.name << ".DAT " << problem;
    }
}

TEST_F(LanguageFiles, DefineTheSameNumbersAndNameAllSixLanguages) {
    const ParsedFile& english = file("ENGLISH");
    ASSERT_FALSE(english.texts.empty());
    for (const LanguageFile& f : kFiles) {
        const ParsedFile& p = file(f.name);
        for (const auto& [n, text] : english.texts)
            EXPECT_TRUE(p.texts.count(n)) << f.name << ".DAT lacks text " << n;
        for (const auto& [n, text] : p.texts)
            EXPECT_TRUE(english.texts.count(n))
                << f.name << ".DAT has text " << n << " that ENGLISH.DAT does not define";
        for (int n = 1; n <= 6; ++n)
            EXPECT_TRUE(p.names.count(n)) << f.name << ".DAT lacks the language name L" << n;
    }
}

TEST_F(LanguageFiles, DefineEveryTextNumberTheProgramUses) {
    std::map<int, std::string> used; // number -> first place of use
    for (const char* dir : {"src", "cli"}) {
        const QString root = kSourceDir + "/" + dir;
        ASSERT_TRUE(QDir(root).exists()) << str(root);
        QDirIterator it(root, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile source(path);
            ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << str(path);
            const QString rel = QDir(kSourceDir).relativeFilePath(path);
            for (const auto& [n, line] : scanLangTextNumbers(QString::fromUtf8(source.readAll())))
                used.emplace(n, str(rel) + ":" + std::to_string(line));
        }
    }
    for (const auto& [n, where] : used) {
        if (n < 1 || n > 600) {
            ADD_FAILURE() << "LangText " << n << " at " << where << " is not a text number";
            continue;
        }
        for (const LanguageFile& f : kFiles) {
            const auto& texts = file(f.name).texts;
            const auto t = texts.find(n);
            EXPECT_TRUE(t != texts.end() && !t->second.isEmpty())
                << "LangText " << n << " (used at " << where << ") is missing in " << f.name
                << ".DAT";
        }
    }
}

// A text with places for values ("{1}" to "{9}", filled in by the program) has the same
// places in every language: a translation that lost one would drop a port, a number or a
// name from the sentence, one that gained one would show "{n}" as it stands.
TEST_F(LanguageFiles, KeepThePlacesForValuesOfTheEnglishText) {
    static const QRegularExpression place(QStringLiteral("\\{[1-9]\\}"));
    auto places = [](const QString& text) {
        QStringList found;
        for (auto it = place.globalMatch(text); it.hasNext();)
            found << it.next().captured(0);
        found.sort();
        found.removeDuplicates();
        return found;
    };
    const ParsedFile& english = file("ENGLISH");
    for (const LanguageFile& f : kFiles) {
        for (const auto& [n, text] : file(f.name).texts) {
            const auto e = english.texts.find(n);
            if (e == english.texts.end()) continue;
            EXPECT_EQ(places(text), places(e->second))
                << f.name << ".DAT text " << n << ": \"" << str(text) << "\"";
        }
    }
}

TEST(LanguageTextScan, FindsCallsAndMarkerComments) {
    using Found = std::vector<std::pair<int, int>>;
    const struct {
        const char* source;
        Found expected;
    } cases[] = {
        {"SetStatusLine(white, black, LangText(403) + \"...\");", {{403, 1}}},
        {"a = LangText( 223 ) + \" ... \" + LangText(224);", {{223, 1}, {224, 1}}},
        {"x;\nshow(sgd::LangText(35));", {{35, 2}}},
        {"const QString& LangText(int n);\nSetLangText(5, v);\nMyLangText(7)", {}},
        {"// LangText: 501 502, 504", {{501, 1}, {502, 1}, {504, 1}}},
        {"int x; // LangText: 39-41 for the alarm flags", {{39, 1}, {40, 1}, {41, 1}}},
        {"// LangText: none here 12", {}},
        {"show(LangText(0));", {{0, 1}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scanLangTextNumbers(QString::fromUtf8(c.source)), c.expected) << c.source;
}

TEST(LanguageFileReader, ReportsWhatTheLoaderWouldDropOrCut) {
    const struct {
        const char* content;
        size_t problems;
    } cases[] = {
        {"L1=English\r\n1=Months\r\n2=Days\r\n", 0},
        {"1=Months\n2=Days", 0},
        {"474=This device is not a %A detector.\r\n", 0},
        {"5=a=b\r\n", 1},         // the text would end at the second "="
        {"700=text\r\n", 1},      // outside 1..600
        {"0=text\r\nL=x\r\n", 2}, // neither a text number nor L1..L6
        {"L7=Klingon\r\n", 1},    // there are six languages
        {"12=\r\n", 1},           // empty text
        {"3=hours\r\n3=Hours\r\n", 1},
        {"9=100%\r\n10=%a\r\n", 2}, // "%" drops itself and the next character
        {"comment line\r\n", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseLanguageFile(QByteArray(c.content)).problems.size(), c.problems)
            << c.content;

    const ParsedFile bom =
        parseLanguageFile("\xEF\xBB\xBFL6=\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4\r\n");
    EXPECT_TRUE(bom.hasBom);
    EXPECT_TRUE(bom.validUtf8);
    EXPECT_EQ(bom.names.at(6), QString::fromUtf8("\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"));
    EXPECT_FALSE(parseLanguageFile("1=Fran\xE7"
                                   "ais\r\n")
                     .validUtf8); // Latin-1, not UTF-8
}

} // namespace

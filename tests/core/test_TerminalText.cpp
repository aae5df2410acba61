// Detector text made safe for a terminal line: every control character visible as an escape,
// ordinary text (also beyond ASCII) as it stands.
#include "TerminalText.h"

#include <gtest/gtest.h>

TEST(TerminalText, ControlCharactersAreEscaped) {
    struct Case {
        const char* name;
        QString text;
        // These are raw UTF-8 bytes, so the Latin-1 case expects C3 84 C3 96 for the two letters Ä
        // and Ö.
        const char* shown; // UTF-8
    };
    const Case cases[] = {
        {"ordinary", QStringLiteral("KS12345678"), "KS12345678"},
        {"blank and punctuation", QStringLiteral("A B-1_,;\"'"), "A B-1_,;\"'"},
        {"empty", QString(), ""},
        {"line ends", QStringLiteral("a\r\nb"), "a\\r\\nb"},
        {"tab", QStringLiteral("a\tb"), "a\\tb"},
        {"NUL inside", QString(QChar(u'a')) + QChar(0) + QChar(u'b'), "a\\x00b"},
        {"escape sequence", QStringLiteral("\x1b[2Jx"), "\\x1b[2Jx"},
        {"title sequence with bell", QStringLiteral("\x1b]0;t\x07"), "\\x1b]0;t\\x07"},
        {"backspace", QStringLiteral("ab\x08"), "ab\\x08"},
        {"DEL", QStringLiteral("a\x7f"), "a\\x7f"},
        {"C1 control sequence introducer", QString(QChar(0x9B)) + QStringLiteral("31m"),
         "\\x9b31m"},
        {"next line", QString(QChar(0x85)), "\\x85"},
        {"backslash doubled", QStringLiteral("a\\x1b"), "a\\\\x1b"},
        {"right-to-left override", QString(QChar(0x202E)) + QStringLiteral("cba"), "\\u202ecba"},
        {"line separator", QString(QChar(0x2028)), "\\u2028"},
        {"Latin-1 letter", QString::fromLatin1("\xC4\xD6"), "\xC3\x84\xC3\x96"},
        {"Korean", QStringLiteral("일산화"), "일산화"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides are compared as UTF-8 byte strings, so a wrong encoding of non-ASCII text
        // shows up as a mismatch even when the characters look alike.
        EXPECT_EQ(TerminalText(c.text).toStdString(), std::string(c.shown));
    }
}

#pragma once
// Text from the detector, the fleet database or the user (serial number, user ID, host,
// detail) as one line on a terminal. A control character in it would move the cursor, clear
// the screen, end the line early or make up a line of its own, so every one is written as a
// visible escape instead: \r, \n, \t by name, the others as \xHH; format characters and the
// line and paragraph separators, which can reorder or break what is shown, as \uHHHH. A
// backslash is doubled, so the escapes cannot be mistaken for text the detector sent.
// Ordinary text is written as it stands.

#include <QString>

inline QString TerminalText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\\':
            out += QLatin1String("\\\\");
            continue;
        case u'\r':
            out += QLatin1String("\\r");
            continue;
        case u'\n':
            out += QLatin1String("\\n");
            continue;
        case u'\t':
            out += QLatin1String("\\t");
            continue;
        default:
            break;
        }
        const QChar::Category cat = c.category();
        if (cat == QChar::Other_Control)
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else if (cat == QChar::Other_Format || cat == QChar::Separator_Line ||
                 cat == QChar::Separator_Paragraph)
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

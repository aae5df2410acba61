#pragma once
// The language texts of a shipped data file (Language/<name>.DAT in the source tree) put
// into the LangText table, for tests below the language loader (the link's tests) that look
// at what the user reads. A reader of its own: "N=text" lines, the text up to a second "=",
// the macros %A %B %C %D %Z expanded, any other "%" dropped with its character.

#include "StUtils.h"

#include <QFile>
#include <QRegularExpression>
#include <QString>

inline bool LoadShippedTexts(const QString& name) {
    QFile file(QStringLiteral(SGD_SOURCE_DIR "/Language/") + name + QStringLiteral(".DAT"));
    if (!file.open(QIODevice::ReadOnly)) return false;
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    ClearLangText();
    const QStringList lines =
        QString::fromUtf8(bytes).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        const qsizetype eq = line.indexOf(u'=');
        bool number = false;
        const int n = line.left(eq).toInt(&number);
        if (eq <= 0 || !number) continue;
        const QString value = line.mid(eq + 1).section(u'=', 0, 0);
        QString text;
        for (qsizetype i = 0; i < value.size(); ++i) {
            if (value[i] != u'%') {
                text += value[i];
                continue;
            }
            while (i + 1 < value.size() && value[i + 1] == u'%')
                ++i;
            if (++i >= value.size()) break;
            switch (value[i].unicode()) {
            case u'A':
                text += QStringLiteral("nolva SG");
                break;
            case u'B':
                text += QStringLiteral("nolva Kestra");
                break;
            case u'C':
            case u'D':
                text += QStringLiteral("---");
                break;
            case u'Z':
                text += QStringLiteral("VELMORA");
                break;
            default:
                break;
            }
        }
        SetLangText(n, text);
    }
    return true;
}

#pragma once
// The texts of a shipped language data file read on their own, without the program's
// loader: what a test expects the user to read.

#include <QFile>
#include <QMap>
#include <QString>

// A shipped data file read on its own, not through the program's loader: number -> text as
// it stands in the file (macros not expanded), and -k -> the name of line "Lk".
inline QMap<int, QString> ShippedTexts(const QString& name) {
    QMap<int, QString> texts;
    QFile f(QStringLiteral(SGD_SOURCE_DIR "/Language/") + name + QStringLiteral(".DAT"));
    if (!f.open(QIODevice::ReadOnly)) return texts;
    QByteArray bytes = f.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    for (const QByteArray& raw : bytes.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).section(QLatin1Char('='), 0, 0).trimmed();
        int sign = 1;
        if (key.startsWith(QLatin1Char('L'))) {
            key.remove(0, 1);
            sign = -1;
        }
        bool ok = false;
        const int n = key.toInt(&ok);
        if (ok) texts[sign * n] = value;
    }
    return texts;
}

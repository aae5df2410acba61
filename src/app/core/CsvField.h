#pragma once
// One field of a CSV line, as the summary, record and fleet files write it.

#include <QChar>
#include <QString>

// The text in double quotes (its quotes doubled) when it holds the separator, a quote or a
// line break; as it is otherwise.
inline QString CsvField(const QString& text, QChar separator = QLatin1Char(',')) {
    if (!text.contains(separator) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

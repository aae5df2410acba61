#pragma once
// One field of a CSV line, as the summary, record, report, log and fleet files write it.

#include <QChar>
#include <QString>

// Text that a spreadsheet would run as a formula, or whose first character it would drop:
// it starts with "=", "+", "-", "@", a tab or a carriage return.
inline bool CsvStartsFormula(const QString& text) {
    if (text.isEmpty()) return false;
    switch (text.front().unicode()) {
    case u'=':
    case u'+':
    case u'-':
    case u'@':
    case u'\t':
    case u'\r':
        return true;
    default:
        return false;
    }
}

// Text from the detector or the user (serial number, user ID, names, file names) as one
// field: an apostrophe first when it would start a formula, so a spreadsheet shows it as
// text; then in double quotes (its quotes doubled) when it holds the separator, a quote or a
// line break. Ordinary text is written as it stands.
inline QString CsvField(const QString& text, QChar separator = QLatin1Char(',')) {
    const QString field = CsvStartsFormula(text) ? QLatin1Char('\'') + text : text;
    if (!field.contains(separator) && !field.contains(QLatin1Char('"')) &&
        !field.contains(QLatin1Char('\n')) && !field.contains(QLatin1Char('\r')))
        return field;
    QString quoted = field;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

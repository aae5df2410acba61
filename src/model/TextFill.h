#pragma once
// Language texts with places for values: "{1}" to "{9}" in a text stand for the values given
// in order (a language file cannot hold "%", so the toolkit's "%1" is not available).
// Each place is filled once, left to right: a value that itself holds "{2}" stays as it is.

#include <QString>
#include <QStringList>

inline QString FillText(const QString& text, const QStringList& values) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'{' && i + 2 < text.size() && text[i + 2] == u'}' && text[i + 1] >= u'1' &&
            text[i + 1] <= u'9') {
            const qsizetype n = text[i + 1].unicode() - u'1';
            if (n < values.size()) {
                out += values[n];
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

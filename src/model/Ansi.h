#pragma once
// The system's 8-bit code page, in which the CSV files are written: the character set of
// the user's locale. A character the code page cannot hold is transliterated when the
// conversion can do so, else written as "?".

#include <QByteArray>
#include <QString>

QByteArray ToAnsi(const QString& text);
QString FromAnsi(const QByteArray& bytes);
// The name of the code page ("UTF-8", "ISO-8859-1", ...).
QByteArray AnsiCodePage();
// Tests and tools may pin the code page; an empty name returns to the locale's.
void SetAnsiCodePage(const QByteArray& name);

#pragma once
// How the outcome of a device action is reported: for every status byte the text of the
// status line and the lines of the message box, and when that box is shown. No widgets:
// the window paints what this table says.

#include <QString>
#include <cstdint>
#include <vector>

struct ResultRow {
    int statusText = 0;        // LangText number of the status line's outcome word
    std::vector<int> boxTexts; // LangText numbers of the box lines; empty: no box
    enum Box { Never, Always, WithShowBox } box = Never;
};

// The row of a status code; every byte value has one (unknown codes share the last row).
ResultRow ResultFor(uint8_t code);

// Whether the row's box is shown when the caller asked (showBox) or did not ask for boxes.
bool ResultBoxShown(const ResultRow& row, bool showBox);

// The box text: the box lines joined by a single carriage return (no line feed).
QString ResultBoxText(const ResultRow& row);

// The status line's text after an action: title + "... " + the row's outcome word.
QString ResultStatusText(const ResultRow& row, const QString& title);
// The status line's text while an action runs: title + "...".
QString BusyStatusText(const QString& title);

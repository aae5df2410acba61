// The status line text and message box lines of every status byte (ResultMessages.h).

#include "ResultMessages.h"

#include "StUtils.h"

// Texts: success and failure words, bridge and port discovery, firmware file checks,
// link failures and the generic box of an unexpected code.
// LangText: 35 36 451 452 453 454 455 456 457 458 459 460 461 462 463 464 465 466 467 468
// LangText: 469 470 471 472 473 474 476 477 478 479 480 481 482 483 484 485 486 501
// LangText: 554 555

ResultRow ResultFor(uint8_t code) {
    using B = ResultRow::Box;
    switch (code) {
    case 0:
        return {35, {}, B::Never};
    // Bridge library statuses passed on by the port discovery.
    case 1:
        return {457, {458, 459}, B::Always};
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
    case 9:
        return {460, {460, 461, 454}, B::Always};
    // Firmware image checks and the transfer.
    case 128:
        return {36, {476, 477}, B::Always};
    case 129:
        return {36, {478, 477}, B::Always};
    case 130:
        return {36, {479, 477}, B::Always};
    case 131:
        return {36, {480, 477}, B::Always};
    case 132:
        return {36, {482, 477}, B::Always};
    case 133:
        return {36, {481, 477}, B::Always};
    case 134:
        return {483, {483}, B::Always};
    case 135:
        return {36, {484, 485}, B::Always};
    // The version read back after the execute: another one, or none.
    case 136:
        return {36, {484, 470}, B::Always};
    case 137:
        return {36, {470}, B::Always};
    // Identity and link failures.
    case 146:
        return {36, {474}, B::WithShowBox};
    case 147:
        return {36, {501}, B::WithShowBox};
    case 160:
        return {462, {462, 463}, B::WithShowBox};
    case 161:
        return {460, {460, 464}, B::WithShowBox};
    case 162:
        return {36, {465}, B::WithShowBox};
    case 176:
        return {36, {466}, B::WithShowBox};
    case 177:
        return {36, {467}, B::WithShowBox};
    case 178:
        return {36, {468}, B::WithShowBox};
    case 192:
        return {36, {467, 469, 470}, B::WithShowBox};
    case 193:
        return {36, {471}, B::WithShowBox};
    case 194:
        return {36, {472}, B::WithShowBox};
    case 195:
        return {36, {473}, B::WithShowBox};
    // A write the detector acknowledged but stored otherwise (WriteVerify.h): the window
    // shows its own box with the fields, so the row has none.
    case 196:
        return {554, {555}, B::Never};
    // Port discovery.
    case 252:
        return {455, {455, 454}, B::Always};
    case 253:
        return {456, {456}, B::Always};
    case 254:
        return {451, {451, 452}, B::Always};
    case 255:
        return {453, {453, 454}, B::Always};
    default:
        return {36, {486}, B::WithShowBox};
    }
}

bool ResultBoxShown(const ResultRow& row, bool showBox) {
    return row.box == ResultRow::Always || (row.box == ResultRow::WithShowBox && showBox);
}

QString ResultBoxText(const ResultRow& row) {
    QString text;
    for (size_t i = 0; i < row.boxTexts.size(); ++i) {
        if (i > 0) text += QLatin1Char('\r');
        text += LangText(row.boxTexts[i]);
    }
    return text;
}

QString ResultStatusText(const ResultRow& row, const QString& title) {
    return title + QStringLiteral("... ") + LangText(row.statusText);
}

QString BusyStatusText(const QString& title) {
    return title + QStringLiteral("...");
}

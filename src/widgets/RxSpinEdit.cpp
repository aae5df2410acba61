// The numeric spin edit TRxSpinEdit (RxSpinEdit.h).

#include "RxSpinEdit.h"

// Whole numbers 0..100 by default; with keyboard tracking off, valueChanged fires when typing
// ends, not on each keystroke, and an entry out of range becomes the nearer limit.
TRxSpinEdit::TRxSpinEdit(QWidget* parent) : QDoubleSpinBox(parent) {
    setDecimals(0);
    setRange(0, 100);
    setAccelerated(true);
    setKeyboardTracking(false);
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
}

void TRxSpinEdit::focusInEvent(QFocusEvent* event) {
    QDoubleSpinBox::focusInEvent(event);
    emit entered();
}

void TRxSpinEdit::focusOutEvent(QFocusEvent* event) {
    QDoubleSpinBox::focusOutEvent(event);
    emit exited();
}

#pragma once
// A numeric edit with up and down buttons. Holds whole numbers (0 decimals) or decimal
// numbers with a fixed number of digits; the value always stays within the limits: a value
// outside, also one left over when the limits change, is replaced by the nearer limit.
// Reports when the edit gains and loses the input focus.

#include <QDoubleSpinBox>

class TRxSpinEdit : public QDoubleSpinBox {
    Q_OBJECT
  public:
    explicit TRxSpinEdit(QWidget* parent = nullptr);

    double Value() const { return value(); }
    void SetValue(double v) { setValue(v); }
    double MinValue() const { return minimum(); }
    double MaxValue() const { return maximum(); }
    void SetMinValue(double v) { setMinimum(v); }
    void SetMaxValue(double v) { setMaximum(v); }
    // Digits after the decimal separator (0 for whole numbers).
    int Decimal() const { return decimals(); }
    void SetDecimal(int n) { setDecimals(n); }

  signals:
    void entered();
    void exited();

  protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

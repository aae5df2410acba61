// The label with a 3-D border TLabel3DBorder (Label3DBorder.h).

#include "Label3DBorder.h"

#include <QPalette>

TLabel3DBorder::TLabel3DBorder(QWidget* parent) : TLabel3DBorder(QString(), parent) {}

// Both colours start from the inherited palette, so until a setter runs, ApplyPalette writes back
// the colours the label already had; plain text keeps markup in the text from being rendered.
TLabel3DBorder::TLabel3DBorder(const QString& text, QWidget* parent)
    : QLabel(text, parent), FColor(palette().color(QPalette::Window)),
      FFontColor(palette().color(QPalette::WindowText)) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextFormat(Qt::PlainText);
}

void TLabel3DBorder::SetColor(const QColor& color) {
    FColor = color;
    ApplyPalette();
}

void TLabel3DBorder::SetFontColor(const QColor& color) {
    FFontColor = color;
    ApplyPalette();
}

// Transparency is only autoFillBackground: the Window colour is still set, but it is painted only
// while the label fills its own background.
void TLabel3DBorder::SetTransparent(bool transparent) {
    setAutoFillBackground(!transparent);
    ApplyPalette();
}

void TLabel3DBorder::SetHorizontalAlignment(Qt::Alignment alignment) {
    // Any vertical flag passed in is dropped.
    setAlignment((alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter);
}

void TLabel3DBorder::ApplyPalette() {
    QPalette p = palette();
    p.setColor(QPalette::Window, FColor);
    p.setColor(QPalette::WindowText, FFontColor);
    setPalette(p);
}

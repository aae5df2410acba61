#pragma once
// A label with a raised 3-D frame and vertically centred text. Its background and text
// colours can be set directly; an opaque label paints its own background.

#include <QColor>
#include <QLabel>

class TLabel3DBorder : public QLabel {
    Q_OBJECT
  public:
    explicit TLabel3DBorder(QWidget* parent = nullptr);
    explicit TLabel3DBorder(const QString& text, QWidget* parent = nullptr);

    // Background colour; shown when the label is opaque.
    QColor Color() const { return FColor; }
    void SetColor(const QColor& color);
    // Text colour.
    QColor FontColor() const { return FFontColor; }
    void SetFontColor(const QColor& color);
    // A transparent label shows its parent's background instead of its own colour.
    bool Transparent() const { return !autoFillBackground(); }
    void SetTransparent(bool transparent);

    // Horizontal placement of the text; the text stays vertically centred.
    void SetHorizontalAlignment(Qt::Alignment alignment);

  private:
    void ApplyPalette();
    QColor FColor;
    QColor FFontColor;
};

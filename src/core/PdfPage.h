// The page pieces the tool's PDF documents share (the calibration and bump test
// certificates, the fleet report): an A4 portrait document drawn with Qt's own PDF writer
// into memory and written whole, and the certificates' title, label/value rows, result box
// and signature line. Internal to the core.

#pragma once

#include <QBuffer>
#include <QFont>
#include <QPainter>
#include <QPdfWriter>
#include <QString>

class PdfDocument {
  public:
    // A4 portrait at 300 dots per inch with the same margin on every side; fontName empty
    // draws in Arial.
    PdfDocument(const QString& title, int marginMm, const QString& fontName);
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // Starts drawing; false when the writer cannot be painted on.
    bool Begin();
    // Ends drawing and writes the file whole, so a full disk or a size limit leaves the
    // former file or none, never a truncated document (the PDF writer itself reports no
    // file errors). Returns an empty text, or the file name with notWritten when the
    // drawing failed or was incomplete, or with the system's error text.
    QString Finish(const QString& fileName, const QString& notWritten, bool complete = true);

    QPainter& Painter() { return painter_; }
    QPdfWriter& Writer() { return writer_; }
    int Width() const { return writer_.width(); }
    int Height() const { return writer_.height(); }
    int Mm() const { return writer_.resolution() * 10 / 254; } // device units per millimetre
    QFont Font(int points, bool bold) const;

  private:
    QBuffer buffer_;
    QPdfWriter writer_;
    QPainter painter_;
    QString fontName_;
};

// The certificates' layout: a centred title over a rule, label/value rows in 12 points,
// the result in large type in its colour, the signature line at the foot of the page.
class CertificatePage {
  public:
    CertificatePage(PdfDocument& doc, const QString& title);

    // A bold label in the left two fifths and its value beside it.
    void Row(const QString& label, const QString& value);
    // The bold caption centred, and under it the word in a box: black on lime when
    // passed, white on red otherwise. The position moves below the box.
    void ResultBox(const QString& caption, const QString& word, bool passed, int widthMm,
                   int heightMm, int points);
    // The signature label and its line 20 mm above the foot; returns where the line is.
    int Signature(const QString& label);

    PdfDocument& doc;
    int y = 0;  // where the next piece starts
    int row;    // height of a row of 12-point text
    int labelW; // width of the labels' column
};

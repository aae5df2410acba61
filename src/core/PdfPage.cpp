// The shared PDF page pieces (PdfPage.h).

#include "PdfPage.h"

#include "AtomicFile.h"

#include <QFontMetrics>
#include <QPageLayout>
#include <QPageSize>

// The writer draws into buffer_, so buffer_ must stay declared before writer_ to exist when
// writer_ is built.
PdfDocument::PdfDocument(const QString& title, int marginMm, const QString& fontName)
    : writer_(&buffer_), fontName_(fontName) {
    buffer_.open(QIODevice::WriteOnly);
    // At 300 dpi, Mm() gives 3000 / 254 = 11 device units per millimetre, after integer division.
    writer_.setResolution(300);
    writer_.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                      QMarginsF(marginMm, marginMm, marginMm, marginMm),
                                      QPageLayout::Millimeter));
    writer_.setTitle(title);
    writer_.setCreator(QStringLiteral("KESTRA"));
}

bool PdfDocument::Begin() {
    return painter_.begin(&writer_);
}

QString PdfDocument::Finish(const QString& fileName, const QString& notWritten, bool complete) {
    // painter_.end() runs first in every case, so drawing is closed before the other checks. An
    // empty buffer means no PDF bytes were produced.
    if (!painter_.end() || !complete || buffer_.data().isEmpty())
        return fileName + QStringLiteral(": ") + notWritten;
    QString error;
    if (!WriteFileAtomic(fileName, buffer_.data(), &error))
        return fileName + QStringLiteral(": ") + error;
    return QString();
}

QFont PdfDocument::Font(int points, bool bold) const {
    QFont f(fontName_.isEmpty() ? QStringLiteral("Arial") : fontName_);
    f.setPointSize(points);
    f.setBold(bold);
    return f;
}

CertificatePage::CertificatePage(PdfDocument& d, const QString& title)
    : doc(d), labelW(d.Width() * 2 / 5) {
    QPainter& p = doc.Painter();
    const int W = doc.Width();
    const int mm = doc.Mm();
    p.setFont(doc.Font(22, true));
    // The metrics are measured against the writer, so heights come in its 300 dpi units rather
    // than in screen pixels.
    QFontMetrics fm(p.font(), &doc.Writer());
    p.drawText(QRect(0, y, W, fm.height()), Qt::AlignHCenter | Qt::AlignVCenter, title);
    y += fm.height() + 2 * mm;
    p.setPen(QPen(Qt::black, mm / 3));
    p.drawLine(0, y, W, y);
    y += 6 * mm;

    p.setFont(doc.Font(12, false));
    fm = QFontMetrics(p.font(), &doc.Writer());
    // The row height is kept for Row, ResultBox and Signature. It is measured once, in the
    // 12-point regular font.
    row = fm.height() + 2 * mm;
}

void CertificatePage::Row(const QString& label, const QString& value) {
    QPainter& p = doc.Painter();
    p.setFont(doc.Font(12, true));
    p.drawText(QRect(0, y, labelW, row), Qt::AlignLeft | Qt::AlignVCenter, label);
    p.setFont(doc.Font(12, false));
    p.drawText(QRect(labelW, y, doc.Width() - labelW, row), Qt::AlignLeft | Qt::AlignVCenter,
               value);
    y += row;
}

void CertificatePage::ResultBox(const QString& caption, const QString& word, bool passed,
                                int widthMm, int heightMm, int points) {
    QPainter& p = doc.Painter();
    const int W = doc.Width();
    const int mm = doc.Mm();
    p.setFont(doc.Font(12, true));
    p.drawText(QRect(0, y, W, row), Qt::AlignHCenter | Qt::AlignVCenter, caption);
    y += row + 2 * mm;
    // The box is centred on W with integer halving. For example, widthMm 61 at 11 units per
    // millimetre gives a left edge of W/2 - 330 and a width of 671.
    const QRect box(W / 2 - widthMm / 2 * mm, y, widthMm * mm, heightMm * mm);
    p.fillRect(box, passed ? QColor(0x00, 0xFF, 0x00) : QColor(0xFF, 0x00, 0x00));
    p.setPen(passed ? Qt::black : Qt::white);
    p.setFont(doc.Font(points, true));
    p.drawText(box, Qt::AlignCenter, word);
    // The pen goes back to black, so pieces drawn after a white-on-red word are not white.
    p.setPen(Qt::black);
    y += box.height();
}

int CertificatePage::Signature(const QString& label) {
    QPainter& p = doc.Painter();
    const int mm = doc.Mm();
    p.setFont(doc.Font(12, false));
    // The line is placed from the page foot and does not depend on y, so earlier rows never move
    // it.
    const int sy = doc.Height() - 20 * mm;
    p.drawText(QRect(0, sy - row, labelW, row), Qt::AlignLeft | Qt::AlignBottom, label);
    p.setPen(QPen(Qt::black, mm / 4));
    p.drawLine(labelW, sy, doc.Width(), sy);
    return sy;
}

// The one-page calibration certificate, drawn with Qt's own PDF writer in the current
// language's texts and font.

#include "AtomicFile.h"
#include "CalibrationRecord.h"
#include "Language.h"
#include "StUtils.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace {

// LangText numbers of the certificate.
// LangText: 520-534 537 538
enum : int {
    tTitle = 520,
    tDetector = 521,
    tSerial = 522,
    tFirmware = 523,
    tSensor = 524,
    tSpanGas = 525,
    tBefore = 526,
    tAfter = 527,
    tZero = 528,
    tSpan = 529,
    tFinalReading = 530,
    tResult = 531,
    tDateTime = 532,
    tUserId = 533,
    tSignature = 534,
    tEnded = 538,
    tEndedFirst = 540, // 540..546 in CalEnd order
};

QString endedText(CalEnd e) {
    // LangText: 540-546
    return LangText(tEndedFirst + static_cast<int>(e));
}

QString orDash(const std::optional<int>& v) {
    return v ? QString::number(*v) : QStringLiteral("---");
}

} // namespace

QString WriteCalibrationCertificate(const QString& fileName, const CalRecord& r,
                                    const QString& fontName) {
    // The page is drawn into memory and written whole (the PDF writer itself reports no file
    // errors): a full disk or a size limit leaves the former file or none, never a truncated
    // certificate.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(300);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(18, 18, 18, 18), QPageLayout::Millimeter));
    writer.setTitle(LangText(tTitle));
    writer.setCreator(QStringLiteral("KESTRA"));

    QPainter p;
    if (!p.begin(&writer)) return fileName + QStringLiteral(": ") + LangText(537);
    const int W = writer.width();
    const int H = writer.height();
    const int mm = writer.resolution() * 10 / 254; // device units per millimetre

    auto font = [&](int points, bool bold) {
        QFont f(fontName.isEmpty() ? QStringLiteral("Arial") : fontName);
        f.setPointSize(points);
        f.setBold(bold);
        return f;
    };

    int y = 0;
    // Title and product.
    p.setFont(font(22, true));
    QFontMetrics fm(p.font(), &writer);
    p.drawText(QRect(0, y, W, fm.height()), Qt::AlignHCenter | Qt::AlignVCenter, LangText(tTitle));
    y += fm.height() + 2 * mm;
    p.setPen(QPen(Qt::black, mm / 3));
    p.drawLine(0, y, W, y);
    y += 6 * mm;

    // Identity, sensor and span gas.
    p.setFont(font(12, false));
    fm = QFontMetrics(p.font(), &writer);
    const int row = fm.height() + 2 * mm;
    const int labelW = W * 2 / 5;
    auto line = [&](const QString& label, const QString& value) {
        p.setFont(font(12, true));
        p.drawText(QRect(0, y, labelW, row), Qt::AlignLeft | Qt::AlignVCenter, label);
        p.setFont(font(12, false));
        p.drawText(QRect(labelW, y, W - labelW, row), Qt::AlignLeft | Qt::AlignVCenter, value);
        y += row;
    };
    line(LangText(tDetector), MacroExpand(QStringLiteral("%A")));
    line(LangText(tSerial), r.serial);
    line(LangText(tFirmware), r.firmware);
    line(LangText(tSensor), r.sensor);
    line(LangText(tSpanGas), FormatTenths(r.spanTenths) + QLatin1Char(' ') + r.unit);
    line(LangText(tFinalReading), r.finalReading
                                      ? FormatTenths(*r.finalReading) + QLatin1Char(' ') + r.unit
                                      : QStringLiteral("---"));
    line(LangText(tDateTime), FormatClock(r.when, DateFormatIndex));
    line(LangText(tUserId), r.userId.isEmpty() ? QStringLiteral("---") : r.userId);
    line(LangText(tEnded), endedText(r.ended));
    y += 4 * mm;

    // Values before and after, as a small table.
    const int colW = (W - labelW) / 2;
    p.setPen(QPen(Qt::black, mm / 4));
    auto cell = [&](int x, int w, const QString& text, bool bold) {
        p.setFont(font(12, bold));
        p.drawRect(QRect(x, y, w, row));
        p.drawText(QRect(x + 2 * mm, y, w - 4 * mm, row), Qt::AlignLeft | Qt::AlignVCenter, text);
    };
    cell(0, labelW, QString(), true);
    cell(labelW, colW, LangText(tBefore), true);
    cell(labelW + colW, colW, LangText(tAfter), true);
    y += row;
    cell(0, labelW, LangText(tZero), true);
    cell(labelW, colW, orDash(r.zeroBefore), false);
    cell(labelW + colW, colW, orDash(r.zeroAfter), false);
    y += row;
    cell(0, labelW, LangText(tSpan), true);
    cell(labelW, colW, orDash(r.spanBefore), false);
    cell(labelW + colW, colW, orDash(r.spanAfter), false);
    y += row + 10 * mm;

    // The result in large type with its colour: OK black on lime, NG white on red.
    p.setFont(font(12, true));
    p.drawText(QRect(0, y, W, row), Qt::AlignHCenter | Qt::AlignVCenter, LangText(tResult));
    y += row + 2 * mm;
    const bool ok = r.result == QLatin1String("OK");
    const QString word = r.result.isEmpty() ? QStringLiteral("---") : r.result;
    const QRect box(W / 2 - 35 * mm, y, 70 * mm, 32 * mm);
    p.fillRect(box, ok ? QColor(0x00, 0xFF, 0x00) : QColor(0xFF, 0x00, 0x00));
    p.setPen(ok ? Qt::black : Qt::white);
    p.setFont(font(54, true));
    p.drawText(box, Qt::AlignCenter, word);
    p.setPen(Qt::black);

    // Signature line at the foot of the page.
    p.setFont(font(12, false));
    fm = QFontMetrics(p.font(), &writer);
    const int sy = H - 20 * mm;
    p.drawText(QRect(0, sy - row, labelW, row), Qt::AlignLeft | Qt::AlignBottom,
               LangText(tSignature));
    p.setPen(QPen(Qt::black, mm / 4));
    p.drawLine(labelW, sy, W, sy);
    p.drawLine(0, sy + 12 * mm, labelW - 6 * mm, sy + 12 * mm);
    p.setFont(font(9, false));
    p.drawText(QRect(0, sy + 12 * mm, labelW, row), Qt::AlignLeft | Qt::AlignTop,
               LangText(tDateTime));
    if (!p.end() || buffer.data().isEmpty()) return fileName + QStringLiteral(": ") + LangText(537);
    QString error;
    if (!WriteFileAtomic(fileName, buffer.data(), &error))
        return fileName + QStringLiteral(": ") + error;
    return QString();
}

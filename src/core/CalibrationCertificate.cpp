// The one-page calibration certificate, drawn with Qt's own PDF writer in the current
// language's texts and font.

#include "CalibrationRecord.h"
#include "Language.h"
#include "PdfPage.h"
#include "StUtils.h"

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
    // The page is drawn into memory and written whole: a full disk or a size limit leaves
    // the former file or none, never a truncated certificate.
    PdfDocument doc(LangText(tTitle), 18, fontName);
    if (!doc.Begin()) return fileName + QStringLiteral(": ") + LangText(537);
    QPainter& p = doc.Painter();
    const int W = doc.Width();
    const int mm = doc.Mm();

    // Title, then identity, sensor and span gas.
    CertificatePage page(doc, LangText(tTitle));
    page.Row(LangText(tDetector), MacroExpand(QStringLiteral("%A")));
    page.Row(LangText(tSerial), r.serial);
    page.Row(LangText(tFirmware), r.firmware);
    page.Row(LangText(tSensor), r.sensor);
    page.Row(LangText(tSpanGas), FormatTenths(r.spanTenths) + QLatin1Char(' ') + r.unit);
    page.Row(LangText(tFinalReading),
             r.finalReading ? FormatTenths(*r.finalReading) + QLatin1Char(' ') + r.unit
                            : QStringLiteral("---"));
    page.Row(LangText(tDateTime), FormatClock(r.when, DateFormatIndex));
    page.Row(LangText(tUserId), r.userId.isEmpty() ? QStringLiteral("---") : r.userId);
    page.Row(LangText(tEnded), endedText(r.ended));
    page.y += 4 * mm;

    // Values before and after, as a small table.
    const int row = page.row;
    const int labelW = page.labelW;
    const int colW = (W - labelW) / 2;
    p.setPen(QPen(Qt::black, mm / 4));
    auto cell = [&](int x, int w, const QString& text, bool bold) {
        p.setFont(doc.Font(12, bold));
        p.drawRect(QRect(x, page.y, w, row));
        p.drawText(QRect(x + 2 * mm, page.y, w - 4 * mm, row), Qt::AlignLeft | Qt::AlignVCenter,
                   text);
    };
    cell(0, labelW, QString(), true);
    cell(labelW, colW, LangText(tBefore), true);
    cell(labelW + colW, colW, LangText(tAfter), true);
    page.y += row;
    cell(0, labelW, LangText(tZero), true);
    cell(labelW, colW, orDash(r.zeroBefore), false);
    cell(labelW + colW, colW, orDash(r.zeroAfter), false);
    page.y += row;
    cell(0, labelW, LangText(tSpan), true);
    cell(labelW, colW, orDash(r.spanBefore), false);
    cell(labelW + colW, colW, orDash(r.spanAfter), false);
    page.y += row + 10 * mm;

    // The result in large type with its colour: OK black on lime, NG white on red.
    const bool ok = r.result == QLatin1String("OK");
    page.ResultBox(LangText(tResult), r.result.isEmpty() ? QStringLiteral("---") : r.result, ok, 70,
                   32, 54);

    // Signature line at the foot of the page, and the date's line under it.
    const int sy = page.Signature(LangText(tSignature));
    p.drawLine(0, sy + 12 * mm, labelW - 6 * mm, sy + 12 * mm);
    p.setFont(doc.Font(9, false));
    p.drawText(QRect(0, sy + 12 * mm, labelW, row), Qt::AlignLeft | Qt::AlignTop,
               LangText(tDateTime));
    return doc.Finish(fileName, LangText(537));
}
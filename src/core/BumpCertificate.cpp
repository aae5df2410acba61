// The one-page bump test certificate, drawn with Qt's own PDF writer in the current
// language's texts and font, as the calibration certificate is.

#include "BumpTest.h"
#include "Language.h"
#include "PdfPage.h"
#include "StUtils.h"

namespace {

// LangText numbers of the certificate: its own and those it shares with the calibration's.
enum : int {
    tTitle = 131,
    tBumpGas = 110,
    tTolerance = 140,
    tTimeLimit = 139,
    tLowAlarm = 142,
    tPeak = 129,
    tAlarmAfter = 130,
    tLastBump = 124,
    tPassed = 119,
    tFailed = 120,
    tPercent = 143,
    tSeconds = 9,
    tDetector = 521,
    tSerial = 522,
    tFirmware = 523,
    tSensor = 524,
    tResult = 531,
    tDateTime = 532,
    tSignature = 534,
    tNotWritten = 537,
};

QString tenthsText(int v) {
    return FormatTenths(v);
}

// A reading with its decimals in the user's locale; "OL" over range.
QString readingText(const BumpSample& s) {
    if (s.OverRange()) return QStringLiteral("OL");
    const int d = s.status & 0x03;
    return UserLocale().toString(s.Value(), 'f', d);
}

} // namespace

QString WriteBumpCertificate(const QString& fileName, const BumpRecord& r,
                             const QString& fontName) {
    // Drawn into memory and written whole: a full disk leaves the former file or none.
    PdfDocument doc(LangText(tTitle), 18, fontName);
    if (!doc.Begin()) return fileName + QStringLiteral(": ") + LangText(tNotWritten);
    QPainter& p = doc.Painter();
    const int W = doc.Width();
    const int mm = doc.Mm();

    CertificatePage page(doc, LangText(tTitle));
    const QString unit = r.unit.isEmpty() ? QString() : QLatin1Char(' ') + r.unit;
    page.Row(LangText(tDetector), MacroExpand(QStringLiteral("%A")));
    page.Row(LangText(tSerial), r.serial);
    page.Row(LangText(tFirmware), r.firmware);
    page.Row(LangText(tSensor), r.sensor);
    page.Row(LangText(tBumpGas),
             r.gasTenths > 0 ? tenthsText(r.gasTenths) + unit : QStringLiteral("---"));
    page.Row(LangText(tTolerance),
             r.gasTenths > 0 ? QStringLiteral("%1 %2").arg(r.tolerance).arg(LangText(tPercent))
                             : QStringLiteral("---"));
    page.Row(LangText(tLowAlarm), tenthsText(r.lowAlarmTenths) + unit);
    page.Row(LangText(tTimeLimit),
             QStringLiteral("%1 %2").arg(r.limitSeconds).arg(LangText(tSeconds)));
    page.Row(LangText(tPeak), r.peak ? readingText(*r.peak) + unit : QStringLiteral("---"));
    page.Row(LangText(tAlarmAfter), r.response ? UserLocale().toString(*r.response, 'f', 1) +
                                                     QLatin1Char(' ') + LangText(tSeconds)
                                               : QStringLiteral("---"));
    page.Row(LangText(tLastBump), r.stampAfter.isEmpty() ? QStringLiteral("---") : r.stampAfter);
    page.Row(LangText(tDateTime), FormatClock(r.when, DateFormatIndex));
    page.y += 8 * mm;

    // The result in large type with its colour, and the reason in words under it.
    const bool pass = r.result == QLatin1String("PASS");
    page.ResultBox(LangText(tResult), LangText(pass ? tPassed : tFailed), pass, 110, 30, 40);
    page.y += 3 * mm;
    p.setFont(doc.Font(12, false));
    p.drawText(QRect(0, page.y, W, page.row), Qt::AlignHCenter | Qt::AlignVCenter,
               BumpReasonText(r.reason));

    page.Signature(LangText(tSignature));
    return doc.Finish(fileName, LangText(tNotWritten));
}
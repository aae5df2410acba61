// The one-page bump test certificate, drawn with Qt's own PDF writer in the current
// language's texts and font, as the calibration certificate is.

#include "AtomicFile.h"
#include "BumpTest.h"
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
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(300);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(18, 18, 18, 18), QPageLayout::Millimeter));
    writer.setTitle(LangText(tTitle));
    writer.setCreator(QStringLiteral("KESTRA"));

    QPainter p;
    if (!p.begin(&writer)) return fileName + QStringLiteral(": ") + LangText(tNotWritten);
    const int W = writer.width();
    const int H = writer.height();
    const int mm = writer.resolution() * 10 / 254;

    auto font = [&](int points, bool bold) {
        QFont f(fontName.isEmpty() ? QStringLiteral("Arial") : fontName);
        f.setPointSize(points);
        f.setBold(bold);
        return f;
    };

    int y = 0;
    p.setFont(font(22, true));
    QFontMetrics fm(p.font(), &writer);
    p.drawText(QRect(0, y, W, fm.height()), Qt::AlignHCenter | Qt::AlignVCenter, LangText(tTitle));
    y += fm.height() + 2 * mm;
    p.setPen(QPen(Qt::black, mm / 3));
    p.drawLine(0, y, W, y);
    y += 6 * mm;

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
    const QString unit = r.unit.isEmpty() ? QString() : QLatin1Char(' ') + r.unit;
    line(LangText(tDetector), MacroExpand(QStringLiteral("%A")));
    line(LangText(tSerial), r.serial);
    line(LangText(tFirmware), r.firmware);
    line(LangText(tSensor), r.sensor);
    line(LangText(tBumpGas),
         r.gasTenths > 0 ? tenthsText(r.gasTenths) + unit : QStringLiteral("---"));
    line(LangText(tTolerance),
         r.gasTenths > 0 ? QStringLiteral("%1 %2").arg(r.tolerance).arg(LangText(tPercent))
                         : QStringLiteral("---"));
    line(LangText(tLowAlarm), tenthsText(r.lowAlarmTenths) + unit);
    line(LangText(tTimeLimit), QStringLiteral("%1 %2").arg(r.limitSeconds).arg(LangText(tSeconds)));
    line(LangText(tPeak), r.peak ? readingText(*r.peak) + unit : QStringLiteral("---"));
    line(LangText(tAlarmAfter), r.response ? UserLocale().toString(*r.response, 'f', 1) +
                                                 QLatin1Char(' ') + LangText(tSeconds)
                                           : QStringLiteral("---"));
    line(LangText(tLastBump), r.stampAfter.isEmpty() ? QStringLiteral("---") : r.stampAfter);
    line(LangText(tDateTime), FormatClock(r.when, DateFormatIndex));
    y += 8 * mm;

    // The result in large type with its colour, and the reason in words under it.
    p.setFont(font(12, true));
    p.drawText(QRect(0, y, W, row), Qt::AlignHCenter | Qt::AlignVCenter, LangText(tResult));
    y += row + 2 * mm;
    const bool pass = r.result == QLatin1String("PASS");
    const QRect box(W / 2 - 55 * mm, y, 110 * mm, 30 * mm);
    p.fillRect(box, pass ? QColor(0x00, 0xFF, 0x00) : QColor(0xFF, 0x00, 0x00));
    p.setPen(pass ? Qt::black : Qt::white);
    p.setFont(font(40, true));
    p.drawText(box, Qt::AlignCenter, LangText(pass ? tPassed : tFailed));
    p.setPen(Qt::black);
    y += box.height() + 3 * mm;
    p.setFont(font(12, false));
    p.drawText(QRect(0, y, W, row), Qt::AlignHCenter | Qt::AlignVCenter, BumpReasonText(r.reason));

    // Signature line at the foot of the page.
    const int sy = H - 20 * mm;
    p.drawText(QRect(0, sy - row, labelW, row), Qt::AlignLeft | Qt::AlignBottom,
               LangText(tSignature));
    p.setPen(QPen(Qt::black, mm / 4));
    p.drawLine(labelW, sy, W, sy);
    if (!p.end() || buffer.data().isEmpty())
        return fileName + QStringLiteral(": ") + LangText(tNotWritten);
    QString error;
    if (!WriteFileAtomic(fileName, buffer.data(), &error))
        return fileName + QStringLiteral(": ") + error;
    return QString();
}

// The start-up text: its checks, its bytes and its verified write (StartText.h).

#include "StartText.h"

#include "WriteVerify.h"

#include <cstring>

// The length counts UTF-16 units and is checked before any character, so a 17-character text is
// TooLong even if every character is printable. An empty text passes.
StartTextFault CheckStartText(const QString& text) {
    if (text.size() > kStartTextLength) return StartTextFault::TooLong;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Latin-1 only, and none of its control characters (C0, DEL and C1).
        if (u > 0xFF || u < 0x20 || (u >= 0x7F && u < 0xA0)) return StartTextFault::NotShown;
    }
    return StartTextFault::None;
}

std::optional<QByteArray> StartTextBytes(const QString& text) {
    if (CheckStartText(text) != StartTextFault::None) return std::nullopt;
    QByteArray bytes = text.toLatin1();
    // CheckStartText has limited the text to 16 Latin-1 characters, so toLatin1 gives one byte
    // each and the padding is never negative. A 5-character text gets 11 zero bytes.
    bytes.append(QByteArray(kStartTextLength - bytes.size(), '\0'));
    return bytes;
}

QString StartTextOf(const RSGDUnitCFG& unit) {
    const char* p = reinterpret_cast<const char*>(unit.mLogo);
    qsizetype n = 0;
    // Stops after 16 bytes even without a zero byte, so a text filling all 16 is read whole.
    while (n < kStartTextLength && p[n] != '\0')
        ++n;
    return QString::fromLatin1(p, n);
}

StartTextWrite WriteStartTextVerified(TComSGD& link, const QByteArray& bytes) {
    StartTextWrite r;
    r.status = link.WriteLogoData(bytes);
    // Each step returns at its first nonzero status, and writeAcknowledged and readBackValid show
    // how far it got.
    if (r.status != 0) return r;
    r.writeAcknowledged = true;
    r.status = link.ReadUnitCFGData(r.unit);
    if (r.status != 0) return r;
    r.readBackValid = true;
    // Cut to 16 and zero-padded the way StartTextBytes pads, so the comparison always covers
    // exactly 16 bytes.
    QByteArray expected = bytes.left(kStartTextLength);
    expected.append(QByteArray(kStartTextLength - expected.size(), '\0'));
    if (std::memcmp(r.unit.mLogo, expected.constData(), kStartTextLength) != 0)
        r.status = kVerifyMismatch;
    return r;
}

#pragma once
// The detector's start-up text: the 16 bytes of the unit block's mLogo, which the detector
// shows when it is switched on. The detector holds 8-bit characters (Latin-1); a text
// shorter than 16 characters is padded with zero bytes, and a zero byte ends it.
//
// It is written with WriteLogoData (72 00, then the 16 bytes as a raw frame) and read back
// with the unit block, which must then hold exactly the bytes written.

#include "GlobalUtils.h"
#include "SGDComms.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

inline constexpr int kStartTextLength = 16;

enum class StartTextFault {
    None,
    TooLong,  // more than 16 characters
    NotShown, // a character outside Latin-1, or a control character the detector cannot show
};

// What is wrong with a text as a start-up text, if anything.
StartTextFault CheckStartText(const QString& text);
// The 16 bytes the detector gets for a sound text: its Latin-1 bytes, zero-padded.
// Nothing for a text CheckStartText refuses.
std::optional<QByteArray> StartTextBytes(const QString& text);
// The text a unit block holds: its Latin-1 characters up to the first zero byte.
QString StartTextOf(const RSGDUnitCFG& unit);

struct StartTextWrite {
    uint8_t status = 0; // 0, the failing step's status, or kVerifyMismatch
    bool writeAcknowledged = false;
    bool readBackValid = false;
    RSGDUnitCFG unit{}; // the unit block read back (when readBackValid)
};

// Writes the 16 bytes and reads the unit block back (the link must be open): status 0 when
// the block holds exactly those bytes, kVerifyMismatch when it holds others.
StartTextWrite WriteStartTextVerified(TComSGD& link, const QByteArray& bytes);

#pragma once
// A firmware image for the detector: exactly 32768 bytes, sent as 256 blocks of 128 bytes.
// The first block is the header; of it the tool reads the type byte (2, must be 1), the
// image's version (3), the lowest detector firmware (5) and hardware (6) it accepts, and the
// CRC-16/XMODEM of bytes 128 to 32767 (12 high byte, 13 low byte). The other header bytes
// go to the detector as they stand.

#include "GlobalUtils.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr int kImageSize = 32768;
inline constexpr int kImageBlockSize = 128;
inline constexpr int kImageBlocks = kImageSize / kImageBlockSize; // 256

// Header offsets.
inline constexpr int kImageTypeAt = 2;
inline constexpr int kImageVersionAt = 3;
inline constexpr int kImageMinFirmwareAt = 5;
inline constexpr int kImageMinHardwareAt = 6;
inline constexpr int kImageCrcAt = 12; // high byte; the low byte follows

// Status codes of the image checks and the upgrade.
enum : uint8_t {
    stImageUnreadable = 128,  // 0x80 the file could not be opened or read
    stImageSize = 129,        // 0x81 not exactly 32768 bytes
    stImageChecksum = 130,    // 0x82 CRC mismatch
    stImageType = 131,        // 0x83 type byte is not 1
    stOlderDeclined = 132,    // 0x84 the user kept the newer firmware
    stImageUnsuitable = 133,  // 0x85 needs a newer detector firmware or hardware
    stUpgradeCancelled = 134, // 0x86
    stExecuteRefused = 135,   // 0x87 the detector did not run the new image
    // After an acknowledged execute the detector's identity shows another version than the
    // image's: it kept (or fell back to) other firmware.
    stFirmwareNotTaken = 136, // 0x88
    // After an acknowledged execute the identity could not be read: the version the
    // detector runs is not confirmed.
    stVersionUnconfirmed = 137, // 0x89
};

// CRC-16/XMODEM: polynomial 0x1021, most significant bit first, start 0, no reflection,
// no final XOR; driven by the 256-entry table of the polynomial.
const std::array<uint16_t, 256>& Crc16Table();
inline uint16_t Crc16Step(uint16_t crc, uint8_t byte) {
    return static_cast<uint16_t>(Crc16Table()[((crc >> 8) ^ byte) & 0xFF] ^ (crc << 8));
}
uint16_t Crc16(const uint8_t* data, size_t n, uint16_t crc = 0);

// The checks of an image held in memory, in this order: size (129), type (131), CRC (130);
// 0 when it passes.
uint8_t CheckImageBytes(const QByteArray& bytes);

// Reads and checks an image file: 128 when it cannot be opened or read, else as
// CheckImageBytes. A file of the wrong size is never read into memory. On 0 `image` holds
// the 32768 bytes; otherwise it is left empty.
uint8_t LoadImageFile(const QString& fileName, QByteArray& image);

// Header fields of a 32768-byte image (0 for an empty one).
uint8_t ImageVersion(const QByteArray& image);
uint8_t ImageMinFirmware(const QByteArray& image);
uint8_t ImageMinHardware(const QByteArray& image);
uint16_t ImageStoredCrc(const QByteArray& image);
uint16_t ImageBodyCrc(const QByteArray& image);

// What the image means for a detector that identified itself.
enum class TargetFit {
    Suits,     // same or newer version than the detector runs
    Older,     // older than the detector's: install only when the user confirms
    Unsuitable // needs a newer detector firmware or hardware (133)
};
TargetFit JudgeTarget(const QByteArray& image, const RSGDIdenty& identity);

// The firmware panel's description: "<Firmware Upgrade> ... <F/W Ver.>2.3" for a loaded
// image, "<Firmware Upgrade> ... <Select File>" without one.
QString ImageDescription(const QByteArray& image);

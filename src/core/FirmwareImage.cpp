// Loading and checking a firmware image file: size, type byte, versions and CRC
// (FirmwareImage.h).

#include "FirmwareImage.h"

#include "StUtils.h"

#include <QFile>

// Checks a firmware image held in memory or loaded from a file: its size, then its type byte, then
// a CRC-16 of everything after the 128-byte header compared with the CRC stored in the header. The
// header accessors return 0 for any array that is not exactly kImageSize bytes, so they can be
// called on an empty image. LoadImageFile rejects a file by its size before reading it, and hands
// back the bytes only when CheckImageBytes passes. JudgeTarget then compares the header's minimums
// and version with a detector's identity.
const std::array<uint16_t, 256>& Crc16Table() {
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            // Each entry is the CRC of byte i placed in the high byte and shifted through 8 bits
            // with the polynomial 0x1021.
            uint16_t c = static_cast<uint16_t>(i << 8);
            for (int bit = 0; bit < 8; ++bit)
                c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
            t[i] = c;
        }
        return t;
    }();
    return table;
}

// `crc` is the running value, so a buffer can be fed in pieces by passing each result into the
// next call.
uint16_t Crc16(const uint8_t* data, size_t n, uint16_t crc) {
    for (size_t i = 0; i < n; ++i)
        crc = Crc16Step(crc, data[i]);
    return crc;
}

namespace {

uint8_t at(const QByteArray& image, int offset) {
    return image.size() == kImageSize ? static_cast<uint8_t>(image[offset]) : 0;
}

} // namespace

uint8_t ImageVersion(const QByteArray& image) {
    return at(image, kImageVersionAt);
}
uint8_t ImageMinFirmware(const QByteArray& image) {
    return at(image, kImageMinFirmwareAt);
}
uint8_t ImageMinHardware(const QByteArray& image) {
    return at(image, kImageMinHardwareAt);
}
uint16_t ImageStoredCrc(const QByteArray& image) {
    // The high byte is at offset 12 and the low byte at 13: bytes 0x3A and 0x7C give 0x3A7C.
    return static_cast<uint16_t>(at(image, kImageCrcAt) << 8 | at(image, kImageCrcAt + 1));
}
uint16_t ImageBodyCrc(const QByteArray& image) {
    if (image.size() != kImageSize) return 0;
    // The sum starts after the header block, so the stored CRC bytes at offsets 12 and 13 are not
    // part of what they check.
    return Crc16(reinterpret_cast<const uint8_t*>(image.constData()) + kImageBlockSize,
                 static_cast<size_t>(kImageSize - kImageBlockSize));
}

uint8_t CheckImageBytes(const QByteArray& bytes) {
    if (bytes.size() != kImageSize) return stImageSize;
    if (static_cast<uint8_t>(bytes[kImageTypeAt]) != 1) return stImageType;
    return ImageBodyCrc(bytes) == ImageStoredCrc(bytes) ? uint8_t{0} : uint8_t{stImageChecksum};
}

uint8_t LoadImageFile(const QString& fileName, QByteArray& image) {
    image.clear();
    QFile file(fileName);
    if (fileName.isEmpty() || !file.open(QIODevice::ReadOnly)) return stImageUnreadable;
    // Only a regular file has a size to judge; a device or a pipe would be read forever.
    if (file.isSequential()) return stImageUnreadable;
    if (file.size() != kImageSize) return stImageSize;
    QByteArray bytes = file.read(kImageSize);
    // A read error, or a file cut short since its size was taken.
    if (bytes.size() != kImageSize) return stImageUnreadable;
    const uint8_t status = CheckImageBytes(bytes);
    if (status == 0) image = std::move(bytes);
    return status;
}

TargetFit JudgeTarget(const QByteArray& image, const RSGDIdenty& identity) {
    // Unsuitable is tested before Older. An image whose minimum firmware is 3 is refused for a
    // detector running 2, even when its own version is older.
    if (ImageMinFirmware(image) > identity.mSW || ImageMinHardware(image) > identity.mHW)
        return TargetFit::Unsuitable;
    // An equal version counts as Suits, so reinstalling the same firmware needs no confirmation.
    if (ImageVersion(image) < identity.mSW) return TargetFit::Older;
    return TargetFit::Suits;
}

QString ImageDescription(const QByteArray& image) {
    // LangText: 203 223 224
    const QString head = LangText(223) + QStringLiteral(" ... ");
    if (image.size() != kImageSize) return head + LangText(224);
    return head + LangText(203) + FormatFwVersion(ImageVersion(image));
}

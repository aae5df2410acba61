// The firmware image without a detector: the CRC against values computed independently
// (tests/data/firmware/crc_reference.py), the file checks in their order, the header fields
// and the judgement of an image against a detector's identity.

#include "FirmwareImage.h"
#include "StUtils.h"
#include "TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

#include <functional>

namespace {

// The test image: byte i is (i * 31 + (i >> 7)) & 0xFF, then type 1, version 2.4, accepts
// detectors from firmware 2.0 and hardware 3, and the body's CRC in bytes 12 and 13.
constexpr uint16_t kPatternCrc = 0xF68F; // crc_reference.py "pattern"

// Builds a full 32768-byte image whose body is a fixed byte pattern and whose header holds type 1
// at byte 2, version 24 at byte 3, lowest firmware 20 at byte 5, lowest hardware 3 at byte 6, and
// the body CRC big-endian in bytes 12 and 13. Every image test starts from this and changes a byte
// or two.
QByteArray patternImage() {
    QByteArray img(kImageSize, '\0');
    for (int i = 0; i < kImageSize; ++i)
        img[i] = static_cast<char>((i * 31 + (i >> 7)) & 0xFF);
    img[2] = 1;
    img[3] = 24;
    img[5] = 20;
    img[6] = 3;
    // With the matching CRC stored here, the untouched image passes CheckImageBytes with status 0.
    img[12] = static_cast<char>(kPatternCrc >> 8);
    img[13] = static_cast<char>(kPatternCrc & 0xFF);
    return img;
}

QString writeFile(const QByteArray& bytes) {
    // The static counter gives each call its own file name, image0.img, image1.img and so on, so
    // earlier cases in a test are not overwritten.
    static int n = 0;
    const QString name = testsupport::freshTempDir() + QStringLiteral("/image%1.img").arg(n++);
    QFile f(name);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    // The QFile closes when it leaves scope here, so the bytes are on disk before the caller loads
    // the file.
    return name;
}

} // namespace

TEST(FirmwareCrc, KnownValues) {
    const QByteArray check("123456789");
    // The nine-digit check string and the table entry 0x1021 for byte 1 pin down a CRC over
    // polynomial 0x1021 that starts from zero.
    EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(check.constData()), 9), 0x31C3);
    // Single bytes from 0 give the table's entries.
    const std::pair<uint8_t, uint16_t> entries[] = {{0x00, 0x0000}, {0x01, 0x1021}, {0x02, 0x2042},
                                                    {0x10, 0x1231}, {0x80, 0x9188}, {0xFF, 0x1EF0}};
    for (const auto& [index, value] : entries) {
        EXPECT_EQ(Crc16Table()[index], value) << int(index);
        // One step from a zero register must land on the table entry, which ties Crc16Step to
        // Crc16Table.
        EXPECT_EQ(Crc16Step(0, index), value) << int(index);
    }
    struct Body {
        const char* name;
        char fill; // 0 for the pattern
        uint16_t crc;
    };
    for (const Body& b : {Body{"pattern", 0, kPatternCrc}, Body{"zeros", '\x00', 0x0000},
                          Body{"ones", '\xFF', 0x809B}}) {
        SCOPED_TRACE(b.name);
        QByteArray img = patternImage();
        // The fill covers the header as well, so all-zero bytes give 0x0000 whatever range is
        // summed, because the register starts at zero.
        if (std::string(b.name) != "pattern") img.fill(b.fill);
        EXPECT_EQ(ImageBodyCrc(img), b.crc);
    }
}

TEST(FirmwareImage, FileChecksInTheirOrder) {
    struct Case {
        const char* name;
        std::function<void(QByteArray&)> change;
        uint8_t status;
    };
    // Factories for mutators bound to one index keep the table rows short; flipByte toggles only
    // the low bit.
    auto setByte = [](int at, char v) { return [at, v](QByteArray& b) { b[at] = v; }; };
    auto flipByte = [](int at) { return [at](QByteArray& b) { b[at] = char(b[at] ^ 0x01); }; };
    // The rows fix the order of the checks: size (129) comes before type (131), and type before
    // CRC (130). The body runs from byte 128 to 32767, and header bytes other than type and CRC do
    // not affect the verdict.
    const Case cases[] = {
        {"sound image", [](QByteArray&) {}, 0},
        {"32767 bytes", [](QByteArray& b) { b.chop(1); }, 129},
        {"32769 bytes", [](QByteArray& b) { b.append('\0'); }, 129},
        {"empty", [](QByteArray& b) { b.clear(); }, 129},
        {"short and of the wrong type",
         [](QByteArray& b) {
             b.chop(1);
             b[2] = 0;
         },
         129},
        {"type 0 with a right CRC", setByte(2, 0), 131},
        {"type 2", setByte(2, 2), 131},
        {"type 0 and a wrong CRC",
         [](QByteArray& b) {
             b[2] = 0;
             b[20000] = 0;
         },
         131},
        {"CRC bytes swapped", [](QByteArray& b) { std::swap(b[12], b[13]); }, 130},
        {"CRC high byte changed", flipByte(12), 130},
        {"first body byte changed", flipByte(128), 130},
        {"a middle body byte changed", flipByte(20000), 130},
        {"last body byte changed", flipByte(32767), 130},
        {"header byte 0 changed", flipByte(0), 0},
        {"version changed", setByte(3, 99), 0},
        {"lowest firmware and hardware changed",
         [](QByteArray& b) {
             b[5] = 50;
             b[6] = 9;
         },
         0},
        {"header byte 14 changed", flipByte(14), 0},
        {"last header byte changed", flipByte(127), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = patternImage();
        c.change(bytes);
        EXPECT_EQ(CheckImageBytes(bytes), c.status);
        // Seeded with other bytes, so the check below proves a failed load leaves the output empty
        // rather than untouched.
        QByteArray image("left over");
        EXPECT_EQ(LoadImageFile(writeFile(bytes), image), c.status);
        EXPECT_EQ(image, c.status == 0 ? bytes : QByteArray());
    }
}

TEST(FirmwareImage, FilesThatCannotBeRead) {
    QByteArray image;
    const QString dir = testsupport::freshTempDir();
    // A missing file, a folder, an empty name and a device all end in 128, ahead of the size
    // check's 129.
    EXPECT_EQ(LoadImageFile(dir + QStringLiteral("/missing.img"), image), 128);
    EXPECT_EQ(LoadImageFile(dir, image), 128) << "a folder";
    EXPECT_EQ(LoadImageFile(QString(), image), 128);
    EXPECT_EQ(LoadImageFile(QStringLiteral("/dev/zero"), image), 128) << "no size to judge";
    EXPECT_TRUE(image.isEmpty());
}

TEST(FirmwareImage, HeaderFieldsAndDescription) {
    const QByteArray img = patternImage();
    EXPECT_EQ(ImageVersion(img), 24);
    EXPECT_EQ(ImageMinFirmware(img), 20);
    EXPECT_EQ(ImageMinHardware(img), 3);
    EXPECT_EQ(ImageStoredCrc(img), kPatternCrc);
    SetLangText(223, QStringLiteral("Firmware Upgrade"));
    SetLangText(224, QStringLiteral("Select File"));
    SetLangText(203, QStringLiteral("F/W Ver."));
    // The version byte is shown as tenths: 24 becomes 2.4.
    EXPECT_EQ(ImageDescription(img), QStringLiteral("Firmware Upgrade ... F/W Ver.2.4"));
    // With no image, text 224 replaces the version.
    EXPECT_EQ(ImageDescription(QByteArray()), QStringLiteral("Firmware Upgrade ... Select File"));
    QByteArray v = img;
    v[3] = char(255);
    // 255 shows as 25.5, so the byte is read unsigned.
    EXPECT_EQ(ImageDescription(v), QStringLiteral("Firmware Upgrade ... F/W Ver.25.5"));
}

TEST(FirmwareImage, JudgedAgainstTheDetector) {
    struct Case {
        const char* name;
        uint8_t version, minFw, minHw; // image
        uint8_t sw, hw;                // detector
        TargetFit fit;
    };
    // Unsuitable when the detector's firmware or hardware is below the image's minimum; otherwise
    // Older when the image version is below the detector's. Equal values suit, and Unsuitable
    // outranks Older.
    const Case cases[] = {
        {"same version", 24, 20, 3, 24, 5, TargetFit::Suits},
        {"newer image", 25, 20, 3, 24, 5, TargetFit::Suits},
        {"older image", 23, 20, 3, 24, 5, TargetFit::Older},
        {"lowest firmware equal", 24, 24, 3, 24, 5, TargetFit::Suits},
        {"needs a newer firmware", 30, 25, 3, 24, 5, TargetFit::Unsuitable},
        {"hardware equal", 24, 20, 5, 24, 5, TargetFit::Suits},
        {"needs a newer hardware", 24, 20, 6, 24, 5, TargetFit::Unsuitable},
        {"unsuitable wins over older", 10, 30, 3, 24, 5, TargetFit::Unsuitable},
        {"bytes compare unsigned", 200, 150, 200, 140, 201, TargetFit::Unsuitable},
        {"high values suit", 255, 200, 200, 250, 255, TargetFit::Suits},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray img = patternImage();
        img[3] = char(c.version);
        img[5] = char(c.minFw);
        img[6] = char(c.minHw);
        // Value-initialised, so every field but mSW and mHW is zero.
        RSGDIdenty id{};
        id.mSW = c.sw;
        id.mHW = c.hw;
        EXPECT_EQ(JudgeTarget(img, id), c.fit);
    }
}

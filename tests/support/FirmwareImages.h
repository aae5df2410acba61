#pragma once
// Firmware image files for the upgrade tests: a 32 KiB image of a given version whose body
// CRC-16/XMODEM is computed bit by bit here, independently of the table the tool uses.

#include "TestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>

namespace testsupport {

// Type 1, `version` (e.g. 24 for 2.4), for detectors from firmware 2.0 and hardware `minHw`;
// `damage` changes a body byte after the CRC was set.
inline QByteArray firmwareImage(uint8_t version, bool damage = false, uint8_t minHw = 3) {
    QByteArray img(32768, '\0');
    for (int i = 0; i < img.size(); ++i)
        img[i] = static_cast<char>((i * 13) ^ (i >> 8));
    img[2] = 1;
    img[3] = static_cast<char>(version);
    img[5] = 20;
    img[6] = static_cast<char>(minHw);
    uint16_t crc = 0;
    for (int i = 128; i < img.size(); ++i) {
        crc ^= static_cast<uint16_t>(static_cast<uint8_t>(img[i]) << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    img[12] = static_cast<char>(crc >> 8);
    img[13] = static_cast<char>(crc);
    if (damage) img[5000] = static_cast<char>(img[5000] ^ 0x40);
    return img;
}

// The image written to `name` in a fresh folder; its path.
inline QString firmwareImageFile(uint8_t version, bool damage = false, uint8_t minHw = 3,
                                 const QString& name = QStringLiteral("kestra.img")) {
    const QString path = freshTempDir() + QLatin1Char('/') + name;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(firmwareImage(version, damage, minHw));
    return path;
}

} // namespace testsupport

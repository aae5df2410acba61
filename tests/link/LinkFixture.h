#pragma once
// A link connected to a virtual detector over a real pseudo-terminal.

#include "GlobalUtils.h"
#include "SGDComms.h"
#include "StUtils.h"
#include "TestSupport.h"
#include "USBtoUART.h"
#include "VirtualDetector.h"

#include <QDir>
#include <gtest/gtest.h>

class LinkFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // No real bridges: an empty sysfs tree, the detector as the one extra port.
        ResetUSBPorts();
        const QString root = testsupport::freshTempDir();
        QDir(root).mkpath(QStringLiteral("class/tty"));
        SetSysfsRoot(root);
        ASSERT_TRUE(det.start());
        port = AddExtraPort(QString::fromStdString(det.slavePath()));
        LastComPort = 0;
        link.OnRead = [this](const QDateTime&, const QString& line) { log << line; };
    }
    void TearDown() override {
        link.ComClose();
        det.stop();
        ResetUSBPorts();
    }
    void open() {
        link.ComOpen(port);
        det.clearFrames();
        log.clear();
    }
    std::vector<std::string> frames() const {
        std::vector<std::string> out;
        for (const auto& f : det.frames()) out.push_back(testsupport::toHex(f));
        return out;
    }

    sim::VirtualDetector det;
    TComSGD link;
    uint8_t port = 0;
    QStringList log;
};

// A frame as hexadecimal text with its checksum appended.
inline std::string withChecksum(const std::string& hexBytes) {
    auto b = testsupport::hex(hexBytes);
    b.push_back(FrameChecksum(b.data(), static_cast<int>(b.size())));
    return testsupport::toHex(b);
}

/*
 * Test fixture that connects a TComSGD link to a virtual detector's port, gathers each line the
 * link reports into a log, and gives the frames the detector received as hex text; tests call
 * open() before sending.
 */
#pragma once
// A link connected to a virtual detector over a real pseudo-terminal.

#include "DetectorPort.h"
#include "GlobalUtils.h"
#include "RuleChecksum.h"
#include "SGDComms.h"
#include "StUtils.h"
#include <gtest/gtest.h>

class LinkFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(detector.started);
        LastComPort = 0;
        link.OnRead = [this](const QDateTime&, const QString& line) { log << line; };
    }
    void TearDown() override { link.ComClose(); }
    void open() {
        link.ComOpen(port);
        // Clearing after ComOpen drops anything opening exchanged, so checks see only later
        // traffic.
        det.clearFrames();
        log.clear();
    }
    std::vector<std::string> frames() const {
        std::vector<std::string> out;
        for (const auto& f : det.frames())
            out.push_back(testsupport::toHex(f));
        return out;
    }

    DetectorPort detector;
    sim::VirtualDetector& det = detector.det;
    const uint8_t port = detector.port;
    TComSGD link;
    QStringList log;
};

// A frame as hexadecimal text with its checksum appended.
inline std::string withChecksum(const std::string& hexBytes) {
    auto b = testsupport::hex(hexBytes);
    // The checksum covers every preceding byte and becomes the last byte.
    b.push_back(testsupport::ruleChecksum(b));
    return testsupport::toHex(b);
}

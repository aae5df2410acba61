#pragma once
// A main window on a fresh start-up whose only port is a virtual detector, with helpers to
// set the detector's memory from a configuration in host order and to read back the frames
// it received. Language texts can be replaced by their numbers ("T403"), so a test sees
// which text went where.

#include "DetectorPort.h"
#include "Label3DBorder.h"
#include "MainFixture.h"
#include "RuleChecksum.h"
#include "VirtualDetector.h"

#include <QApplication>
#include <algorithm>
#include <array>
#include <string>
#include <vector>

class DeviceWindowFixture : public MainFixture {
  protected:
    void SetUp() override {
        MainFixture::SetUp();
        ASSERT_TRUE(Port.started);
    }

    // A shown window with every language text replaced by "T" and its number.
    TMainForm& Shown() {
        TMainForm& form = Create();
        form.show();
        NumberTexts();
        return form;
    }

    static void NumberTexts() {
        for (int n = 1; n <= 600; ++n)
            SetLangText(n, QStringLiteral("T%1").arg(n));
    }

    static QString T(int n) { return QStringLiteral("T%1").arg(n); }

    // The detector's two blocks, from a configuration in host order.
    void SetBlocks(const RSGDCFG& cfg) {
        RCommBuf unit{}, gas{};
        EncodeUnitCFG(cfg.mUnit, unit);
        EncodeGasCFG(cfg.mGas, gas);
        std::array<uint8_t, 128> block{};
        std::copy(unit.mBuf, unit.mBuf + 128, block.begin());
        Det.setUnitBlock(block);
        std::copy(gas.mBuf, gas.mBuf + 128, block.begin());
        Det.setGasBlock(block);
    }

    // The frames the detector received, in hexadecimal, with repeated handshakes folded.
    std::vector<std::string> Frames() const { return foldedFrames(Det); }

    // A frame's bytes followed by their checksum (from the protocol's rule, not the link's).
    static std::string Checked(const std::string& hexBytes) {
        auto b = testsupport::hex(hexBytes);
        b.push_back(testsupport::ruleChecksum(b));
        return testsupport::toHex(b);
    }

    static QColor Background(const TLabel3DBorder* label) {
        return label->palette().color(QPalette::Window);
    }

    DetectorPort Port;
    sim::VirtualDetector& Det = Port.det;
};

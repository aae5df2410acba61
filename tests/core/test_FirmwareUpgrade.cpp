// The firmware upgrade against the virtual detector: the exact frames of a whole upgrade,
// the target check and its question, cancel before and during the transfer, a failing
// block, a refused execute, and an image that no longer passes its checks.

#include "DetectorPort.h"
#include "FirmwareImages.h"
#include "FirmwareUpgrade.h"
#include "RuleChecksum.h"
#include "StUtils.h"
#include "TestSupport.h"
#include "VirtualDetector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

using testsupport::Bytes;
using testsupport::toHex;

namespace {

QByteArray makeImage(uint8_t version) {
    return testsupport::firmwareImage(version);
}

// Records what the upgrade tells its front end; answers and cancels as the test says.
class RecordingHost : public IUpgradeHost {
  public:
    std::vector<std::string> log; // busy and result lines, question, incomplete, upgraded
    std::vector<double> pauses;
    std::vector<int> progress;
    bool answer = false;                 // to the older-firmware question
    bool cancelled = false;              // the Cancel request
    int cancelAtProgress = -1;           // cancel once this many bytes were sent
    std::function<void(int)> onProgress; // told of every progress step

    void Busy(const QString&, const QString& text) override {
        log.push_back("busy " + text.toStdString());
    }
    void Result(uint8_t status, const QString& title) override {
        log.push_back("result " + std::to_string(status) + " " + title.toStdString());
    }
    bool ConfirmOlder(uint8_t image, uint8_t detector) override {
        log.push_back("question " + std::to_string(image) + " " + std::to_string(detector));
        return answer;
    }
    void Pause(double seconds) override { pauses.push_back(seconds); }
    void Progress(int sent) override {
        progress.push_back(sent);
        if (sent == cancelAtProgress) cancelled = true;
        if (onProgress) onProgress(sent);
    }
    bool CancelRequested() override { return cancelled; }
    void Incomplete(uint8_t status) override {
        log.push_back("incomplete " + std::to_string(status));
    }
    void Upgraded(const RSGDIdenty& id) override {
        log.push_back("upgraded " + std::to_string(id.mSW));
    }
    void NotTaken(const RSGDIdenty& id) override {
        log.push_back("not taken " + std::to_string(id.mSW));
    }
};

class FirmwareUpgradeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(detector.started);
        LastComPort = 0;
        link.OnRead = [this](const QDateTime&, const QString& line) { log << line; };
        for (int n = 1; n <= 600; ++n)
            SetLangText(n, QStringLiteral("T%1").arg(n));
        sim::Identity id = det.identity();
        id.sw = 23;
        id.hw = 5;
        det.setIdentity(id);
    }
    void TearDown() override { link.ComClose(); }

    // The frames the detector received, with repeated handshakes folded.
    std::vector<std::string> frames() const { return foldedFrames(det); }
    // Number of different data frames (0x91) received: a block sent again by a retry (a
    // reply late on a loaded machine) counts once.
    int dataFrames() const {
        std::set<std::vector<uint8_t>> blocks;
        for (const auto& f : det.frames())
            if (f[0] == 0x91) blocks.insert(f);
        return int(blocks.size());
    }
    // Exchanges the link saw fail (no reply in time, a refusal, a damaged reply).
    int failedExchanges() const {
        int n = 0;
        for (const QString& line : log)
            if (line.startsWith(QStringLiteral("[READ] ")) &&
                !line.contains(QStringLiteral("ACK:")) && !line.contains(QStringLiteral("DATA:")))
                ++n;
        return n;
    }
    bool received(const std::string& frame) const {
        const auto all = frames();
        return std::find(all.begin(), all.end(), frame) != all.end();
    }

    uint8_t run(const QByteArray& image) {
        FirmwareUpgrade up(session, image);
        return up.Run(host);
    }

    DetectorPort detector;
    sim::VirtualDetector& det = detector.det;
    TComSGD link;
    DeviceSession session{link};
    RecordingHost host;
    QStringList log; // the link's traffic lines
};

// The frames with the repeats of retried block exchanges folded: an announce sent again
// right after itself, or an announce and its data frame sent again right after themselves.
std::vector<std::string> withoutRetries(const std::vector<std::string>& f, int& folds) {
    const std::string announce = "90 80 F2";
    std::vector<std::string> out;
    for (size_t i = 0; i < f.size();) {
        if (f[i] == announce && i + 3 < f.size() && f[i + 2] == announce && f[i + 1] == f[i + 3] &&
            f[i + 1].substr(0, 2) == "91") {
            ++folds;
            i += 2;
        } else if (f[i] == announce && i + 1 < f.size() && f[i + 1] == announce) {
            ++folds;
            i += 1;
        } else {
            out.push_back(f[i++]);
        }
    }
    return out;
}

// Block b as the detector must receive it: 91, the index, the 128 bytes, the checksum.
std::string dataFrame(const QByteArray& image, int b) {
    Bytes f(131);
    f[0] = 0x91;
    f[1] = static_cast<uint8_t>(b);
    std::memcpy(f.data() + 2, image.constData() + b * 128, 128);
    f[130] = testsupport::ruleChecksum(Bytes(f.begin(), f.begin() + 130));
    return toHex(f);
}

} // namespace

TEST_F(FirmwareUpgradeTest, WholeUpgradeFrameByFrame) {
    const QByteArray image = makeImage(24);
    EXPECT_EQ(run(image), 0);

    std::vector<std::string> want = {"E2 95", "A0 00 62", "E3 00 A1", // target check
                                     "E2 95", "10 00 F2"};            // transfer
    for (int b = 0; b < 256; ++b) {
        want.push_back("90 80 F2");
        want.push_back(dataFrame(image, b));
    }
    want.insert(want.end(), {"11 00 F3", "E3 00 A1",            // execute, session end
                             "E2 95", "A0 00 62", "E3 00 A1"}); // identity read again
    // On a loaded machine a reply may come after the 0.1 s limit and the block is sent
    // again: such repeats are folded, and there must be no more of them than failed
    // exchanges.
    int folds = 0;
    const auto got = withoutRetries(frames(), folds);
    EXPECT_LE(folds, failedExchanges());
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(got[i], want[i]) << "frame " << i;
    EXPECT_EQ(got[got.size() - 6].substr(0, 5), "91 FF") << "the last block's index is 255";

    EXPECT_TRUE(det.firmwareExecuted());
    EXPECT_EQ(det.firmwareImage(), Bytes(image.begin(), image.end()));
    EXPECT_EQ(host.log, (std::vector<std::string>{"busy T423...", "result 0 T423", "busy T338 ...",
                                                  "result 0 T338", "busy T562...", "upgraded 24"}));
    // A pause of 0.03 s after every block, the gauge by 128 from 0 to 32768.
    EXPECT_EQ(std::count(host.pauses.begin(), host.pauses.end(), 0.03), 256);
    ASSERT_EQ(host.progress.size(), 257u);
    for (size_t i = 0; i < host.progress.size(); ++i)
        EXPECT_EQ(host.progress[i], int(i) * 128);
}

TEST_F(FirmwareUpgradeTest, TargetCheckAndTheOlderFirmwareQuestion) {
    struct Case {
        const char* name;
        uint8_t version, minFw, minHw;
        bool answer;
        uint8_t status;
        bool asked;
    };
    // The detector runs 2.3 on hardware 5.
    const Case cases[] = {
        {"equal version", 23, 20, 3, false, 0, false},
        {"newer version", 24, 20, 3, false, 0, false},
        {"older, declined", 22, 20, 3, false, 132, true},
        {"older, confirmed", 22, 20, 3, true, 0, true},
        {"needs newer firmware", 30, 24, 3, true, 133, false},
        {"needs newer hardware", 30, 20, 6, true, 133, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray image = makeImage(c.version);
        image[5] = char(c.minFw);
        image[6] = char(c.minHw);
        RecordingHost h;
        h.answer = c.answer;
        FirmwareUpgrade up(session, image);
        RSGDIdenty id{};
        EXPECT_EQ(up.CheckTarget(h, id), c.status);
        EXPECT_EQ(id.mSW, 23);
        EXPECT_EQ(h.log.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(h.log[0], "question " + std::to_string(c.version) + " 23");
        }
    }
    // Declined or unsuitable: the whole upgrade stops after the check, nothing is sent.
    det.clearFrames();
    host.answer = false;
    EXPECT_EQ(run(makeImage(22)), 132);
    EXPECT_EQ(frames(), (std::vector<std::string>{"E2 95", "A0 00 62", "E3 00 A1"}));
    EXPECT_EQ(host.log.back(), "result 132 T423");
}

TEST_F(FirmwareUpgradeTest, FailuresBeforeTheStartSendNothingToTheFirmware) {
    // Another product, a damaged copy of the image: no start command, no question.
    sim::Identity id = det.identity();
    id.pid = 2;
    det.setIdentity(id);
    EXPECT_EQ(run(makeImage(24)), 146);
    EXPECT_FALSE(received("10 00 F2"));

    det.clearFrames();
    QByteArray damaged = makeImage(24);
    damaged[30000] = char(damaged[30000] ^ 0x10);
    EXPECT_EQ(run(damaged), 130);
    EXPECT_TRUE(det.frames().empty());
    EXPECT_EQ(host.log.back(), "result 130 T423");
    for (const std::string& line : host.log)
        EXPECT_EQ(line.find("incomplete"), std::string::npos);
}

TEST_F(FirmwareUpgradeTest, CancelBeforeTheFirstBlockSendsNoBlock) {
    // Cancel pressed while the target check runs: taken before the start command.
    host.cancelled = true;
    EXPECT_EQ(run(makeImage(24)), 134);
    EXPECT_EQ(dataFrames(), 0);
    EXPECT_FALSE(received("10 00 F2")) << "the detector keeps its firmware";
    EXPECT_FALSE(received("11 00 F3"));
    EXPECT_EQ(host.log.back(), "result 134 T338") << "no incomplete-firmware message";
    EXPECT_FALSE(det.firmwareExecuted());
}

TEST_F(FirmwareUpgradeTest, CancelDuringTheTransferStopsAtTheNextBlock) {
    const QByteArray image = makeImage(24);
    host.cancelAtProgress = 10 * 128;
    EXPECT_EQ(run(image), 134);
    EXPECT_EQ(dataFrames(), 10);
    EXPECT_FALSE(received("11 00 F3"));
    EXPECT_EQ(host.log, (std::vector<std::string>{"busy T423...", "result 0 T423", "busy T338 ...",
                                                  "result 134 T338", "incomplete 134"}));
    EXPECT_EQ(host.progress.back(), 1280);
    EXPECT_EQ(IncompleteText(), QStringLiteral("T560\rT561"));
}

TEST_F(FirmwareUpgradeTest, FailingBlockEndsTheTransfer) {
    struct Case {
        const char* name;
        sim::FaultKind kind;
        uint8_t status;
    };
    for (const Case& c : {Case{"refused", sim::FaultKind::Refuse, 176},
                          Case{"silent", sim::FaultKind::Silence, 162}}) {
        SCOPED_TRACE(c.name);
        det.clearFrames();
        RecordingHost h;
        det.setFirmwareBlockFault(100, {c.kind, -1, 0, {}});
        const QByteArray image = makeImage(24);
        FirmwareUpgrade up(session, image);
        EXPECT_EQ(up.Run(h), c.status);
        // Block 100 tried three times, block 101 never, no execute.
        const auto got = frames();
        EXPECT_EQ(std::count(got.begin(), got.end(), dataFrame(image, 100)), 3);
        EXPECT_EQ(std::count(got.begin(), got.end(), dataFrame(image, 101)), 0);
        EXPECT_EQ(dataFrames(), 101);
        EXPECT_FALSE(received("11 00 F3"));
        EXPECT_EQ(h.log.back(), "incomplete " + std::to_string(c.status));
        EXPECT_EQ(h.progress.back(), 101 * 128) << "the gauge shows the block that failed";
        // A refusal is an answer, so the session is ended; silence is not.
        EXPECT_EQ(got.back() == "E3 00 A1", c.status == 176);
        det.setFirmwareBlockFault(-1, {});
    }
}

TEST_F(FirmwareUpgradeTest, ABlockRefusedOnceIsSentAgain) {
    const QByteArray image = makeImage(24);
    det.setFirmwareBlockFault(7, {sim::FaultKind::Refuse, 1, 0, {}});
    EXPECT_EQ(run(image), 0);
    EXPECT_EQ(dataFrames(), 256);
    const auto got = frames();
    EXPECT_GE(std::count(got.begin(), got.end(), dataFrame(image, 7)), 2) << "block 7 again";
    EXPECT_TRUE(det.firmwareExecuted());
    EXPECT_EQ(det.identity().sw, 24);
}

TEST_F(FirmwareUpgradeTest, RefusedExecute) {
    det.setFault(0x11, {sim::FaultKind::Refuse, -1, 0, {}});
    EXPECT_EQ(run(makeImage(24)), 135);
    EXPECT_EQ(dataFrames(), 256);
    EXPECT_EQ(host.log, (std::vector<std::string>{"busy T423...", "result 0 T423", "busy T338 ...",
                                                  "result 135 T338", "incomplete 135"}));
    EXPECT_EQ(det.identity().sw, 23);
}

TEST_F(FirmwareUpgradeTest, TheVersionReadBackAfterTheExecuteDecides) {
    // The detector runs 2.3; the image is 2.4. Whatever the read-back finds, the transfer
    // itself was reported a success, and the execute went to the detector.
    struct Case {
        const char* name;
        bool keepFirmware;   // the execute is acknowledged, the old firmware runs on
        uint8_t silentAfter; // the command the detector no longer answers once the last
                             // block was sent (0: none)
        uint8_t status;
        std::vector<std::string> tail;     // what the host hears after the transfer's verdict
        std::vector<std::string> readBack; // the frames after the execute's session end
    };
    const std::vector<Case> cases{
        {"version taken",
         false,
         0,
         0,
         {"busy T562...", "upgraded 24"},
         {"E2 95", "A0 00 62", "E3 00 A1"}},
        {"old version kept",
         true,
         0,
         136,
         {"busy T562...", "result 136 T562", "not taken 23"},
         {"E2 95", "A0 00 62", "E3 00 A1"}},
        {"identity not answered",
         false,
         0xA0,
         137,
         {"busy T562...", "result 137 T562"},
         {"E2 95", "A0 00 62"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Identity id = det.identity();
        id.sw = 23;
        det.setIdentity(id);
        det.clearFaults();
        det.setKeepFirmwareFault(c.keepFirmware);
        det.clearFrames();
        RecordingHost h;
        // The fault starts once the last block was sent: the execute is still answered.
        h.onProgress = [&](int sent) {
            if (sent == 32768 && c.silentAfter != 0)
                det.setFault(c.silentAfter, {sim::FaultKind::Silence, -1, 0, {}});
        };
        FirmwareUpgrade up(session, makeImage(24));
        EXPECT_EQ(up.Run(h), c.status);
        std::vector<std::string> want{"busy T423...", "result 0 T423", "busy T338 ...",
                                      "result 0 T338"};
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(h.log, want);
        EXPECT_TRUE(received("11 00 F3"));
        EXPECT_EQ(det.identity().sw, c.keepFirmware ? 23 : 24);
        EXPECT_EQ(det.firmwareExecuted(), !c.keepFirmware);
        // The frames after the execute and its session end: the identity read again.
        const auto got = frames();
        const auto execute = std::find(got.begin(), got.end(), std::string("11 00 F3"));
        ASSERT_NE(execute, got.end());
        ASSERT_LT(execute + 1, got.end());
        EXPECT_EQ(*(execute + 1), "E3 00 A1");
        std::vector<std::string> after(execute + 2, got.end());
        // A silent identity is asked again: the repeats are the link's retries.
        after.erase(std::unique(after.begin(), after.end()), after.end());
        EXPECT_EQ(after, c.readBack);
    }
    det.setKeepFirmwareFault(false);
}

// The transaction engine against the virtual detector and against a scripted peer.
#include "LinkFixture.h"
#include "RuleChecksum.h"
#include "ScriptedPeer.h"

#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using testsupport::hex;
using testsupport::toHex;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<uint8_t> checked(const std::string& hexBytes) {
    auto b = hex(hexBytes);
    b.push_back(testsupport::ruleChecksum(b));
    return b;
}

std::vector<uint8_t> page(uint8_t code, uint8_t fill) {
    std::vector<uint8_t> b(130, fill);
    b[0] = code;
    b[1] = 0;
    b.push_back(testsupport::ruleChecksum(b));
    return b;
}

} // namespace

using TransferTest = LinkFixture;

TEST_F(TransferTest, ClassifiesEveryKindOfReply) {
    struct Case {
        const char* name;
        uint8_t cmd;
        int expect;
        std::vector<uint8_t> reply;
        uint8_t status;
        std::string label; // what the receive line holds after "[READ] "
    };
    const std::vector<uint8_t> page81 = page(0x81, 7), page80 = page(0x80, 7);
    const Case cases[] = {
        {"ack", 0x5F, 2, hex("EA B5"), 0, "ACK:EA B5 "},
        {"refusal", 0x5F, 2, hex("EB B6"), 176, "NAK:EB B6 "},
        {"no answer E2", 0x5F, 2, hex("E2 95"), 162, "NORESPONSE:E2 95 "},
        {"no answer 00", 0x5F, 2, hex("00 07"), 162, "NORESPONSE:00 07 "},
        {"other code", 0x5F, 2, checked("5A"), 177, "ERROR:" + toHex(checked("5A")) + " "},
        {"wrong ack", 0x5F, 2, hex("EA EC"), 0, "WRONGACK:EA EC "},
        {"bad checksum", 0x5F, 2, hex("EA 00"), 178, "CRCERROR:EA 00 "},
        {"three bytes for two", 0x5F, 2, hex("EA B5 6A"), 0, "ACK:EA B5 6A "},
        {"page 81", 0x80, 131, page81, 0, "DATA:" + toHex(page81) + " "},
        {"page 80", 0x80, 131, page80, 177, "ERROR_RET:" + toHex(page80) + " "},
        {"unknown command", 0x30, 8, checked("30 01 02 03 04 05 06"), 177,
         "UNKNOWN:" + toHex(checked("30 01 02 03 04 05 06")) + " "},
        {"sensor code mismatch", 0x22, 8, checked("20 01 02 03 04 05 06"), 177,
         "ERROR_RET:" + toHex(checked("20 01 02 03 04 05 06")) + " "},
        {"data checksum", 0xA0, 20,
         hex("A0 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 00"), 178,
         "CRCERROR:A0 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 00 "},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        det.setFault(c.cmd, {sim::FaultKind::Reply, -1, 0, c.reply});
        log.clear();
        EXPECT_EQ(link.SendCmd(0, c.cmd, 0, c.expect, 0.1f), c.status);
        ASSERT_EQ(log.size(), 2);
        EXPECT_EQ(log[0].toStdString(), "[SEND] " + withChecksum(toHex({c.cmd, 0})) + " ");
        EXPECT_EQ(log[1].toStdString(), "[READ] " + c.label);
        det.clearFaults();
    }
}

TEST_F(TransferTest, IdentityAndSendLine) {
    open();
    RSGDIdenty id{};
    EXPECT_EQ(link.RequireIdenty(id), 0);
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0], QStringLiteral("[SEND] A0 00 62 "));
    EXPECT_TRUE(log[1].startsWith(QStringLiteral("[READ] DATA:A0 ")));
    EXPECT_EQ(id.mPID, det.identity().pid);
    EXPECT_EQ(id.mLife, det.identity().life);
}

// The pause after connecting (5 ms) and after each transaction (1 ms) calls OnPause at its
// start and still lasts its full length: OnPause's own time counts towards the pause, and the
// next frame is never sent early.
TEST_F(TransferTest, PausesCallOnPauseAndKeepTheirLength) {
    const auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    std::vector<Clock::time_point> pauses;
    link.OnPause = [&] { pauses.push_back(Clock::now()); };
    ASSERT_EQ(link.OpenUSB(port, 5.0f), 0);
    const auto connected = Clock::now();
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_GE(ms(pauses[0], connected), 5.0);

    // A slow OnPause (3 ms) takes up the 1 ms pause rather than adding to it.
    link.OnPause = [&] {
        pauses.push_back(Clock::now());
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    };
    RSGDIdenty id{};
    EXPECT_EQ(link.RequireIdenty(id), 0);
    const auto done = Clock::now();
    ASSERT_EQ(pauses.size(), 2u);
    EXPECT_GE(ms(pauses[1], done), 3.0);
    link.OnPause = [&] { pauses.push_back(Clock::now()); };
    EXPECT_EQ(link.RequireIdenty(id), 0);
    const auto again = Clock::now();
    ASSERT_EQ(pauses.size(), 3u);
    EXPECT_GE(ms(pauses[2], again), 1.0);
    link.CloseUSB(0);
}

TEST_F(TransferTest, SilentDetectorEndsAfterTheLimit) {
    open();
    det.setFault(0xA0, {sim::FaultKind::Silence, -1, 0, {}});
    const auto start = Clock::now();
    RSGDIdenty id{};
    EXPECT_EQ(link.RequireIdenty(id), 162);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(s, 0.1);
    EXPECT_LT(s, 0.3);
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[1], QStringLiteral("[READ] "));
}

TEST_F(TransferTest, ShortReplyLogsWhatCameWithoutLabel) {
    open();
    det.setFault(0xA0, {sim::FaultKind::Short, -1, 0, {}});
    RSGDIdenty id{};
    EXPECT_EQ(link.RequireIdenty(id), 162);
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[1].startsWith(QStringLiteral("[READ] A0 ")));
    EXPECT_EQ(log[1].size(), 7 + 19 * 3);
}

TEST_F(TransferTest, ClosedPortGives161AtOnce) {
    const auto start = Clock::now();
    EXPECT_EQ(link.SendCmd(0, 0xA0, 0, 20, 2.0f), 161);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 0.5);
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[1], QStringLiteral("[READ] "));
}

TEST_F(TransferTest, UnpluggedCradleGives161WithoutWaitingForTheLimit) {
    open();
    det.setFault(0xA0, {sim::FaultKind::Disconnect, -1, 0, {}});
    RSGDIdenty id{};
    const uint8_t first = link.RequireIdenty(id);
    EXPECT_TRUE(first == 161 || first == 162) << int(first);
    // A long limit, so that returning well within it shows the link did not wait.
    const auto start = Clock::now();
    EXPECT_EQ(link.SendCmd(0, 0xA0, 0, 20, 2.0f), 161);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 0.5);
}

TEST_F(TransferTest, FramesAreBuiltExactly) {
    open();
    const uint8_t zeros[4] = {0, 0, 0, 0};
    link.SendFrame(0, 0, 0x55, zeros, 4, 2, 0.1f);
    EXPECT_EQ(toHex({link.FSendBuf.mBuf, link.FSendBuf.mBuf + link.FSendBuf.mData}),
              "00 00 00 00 69");
    link.SendCmd(0, 0x80, 0, 131, 0.1f);
    EXPECT_EQ(toHex({link.FSendBuf.mBuf, link.FSendBuf.mBuf + link.FSendBuf.mData}), "80 00 82");
    link.SendCmd(2, 0x5F, 0, 2, 0.1f);
    EXPECT_TRUE(link.FSendLog.isEmpty()); // log mode 2 builds no send line
}

// A link to a scripted peer that answers the identity request with `reply`.
class TransferLimit : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetUSBPorts();
        link.ComOpen(AddExtraPort(QString::fromStdString(peer.path)));
    }
    void TearDown() override {
        link.ComClose();
        ResetUSBPorts();
    }
    ScriptedPeer peer;
    TComSGD link;
    const std::vector<uint8_t> reply =
        checked("A0 01 05 17 01 00 87 93 03 4B 53 31 32 33 34 35 36 37 38");
};

// The identity's limit is 0.1 s. A reply that came in time while the link's thread was
// held up (here a paint in OnIdle that takes 0.15 s) is taken from the port's buffer; one
// that comes after the limit is not waited for.
TEST_F(TransferLimit, AReplyInTheBufferWhenTheTimeIsUpCountsALateOneDoesNot) {
    struct Case {
        const char* name;
        int answerAfterMs, idleHoldsMs;
        uint8_t status;
    } const cases[] = {
        {"answered at 60 ms while a paint held the thread", 60, 150, 0},
        {"answered at 600 ms", 600, 0, 162},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.OnIdle = [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.idleHoldsMs));
        };
        peer.answer(3, {}, reply, c.answerAfterMs);
        RSGDIdenty id{};
        const auto start = Clock::now();
        EXPECT_EQ(link.RequireIdenty(id), c.status);
        if (c.status == 0)
            EXPECT_EQ(std::string(reinterpret_cast<char*>(id.mSerial), 10), "KS12345678");
        else
            EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(450));
        peer.worker.join();
    }
}

// The whole program is held up for 0.25 s (stopped and continued, as a busy or stalled
// computer holds every thread) while the link waits for the identity, and the detector's
// reply comes 0.1 s after the program goes on, past the wait the link had begun. The
// held-up time is not the detector's, so the reply counts. A detector that stays silent
// is still given up on soon after the hold.
TEST_F(TransferLimit, TimeTheComputerWasHeldUpIsNotCountedAgainstTheDetector) {
    using namespace std::chrono_literals;
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "answers after the hold" : "stays silent");
        // The holder is forked before the peer thread starts: a failed fork leaves none behind.
        const pid_t self = getpid();
        const pid_t holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            const timespec before{0, 20'000'000}, hold{0, 250'000'000};
            nanosleep(&before, nullptr);
            kill(self, SIGSTOP);
            nanosleep(&hold, nullptr);
            kill(self, SIGCONT);
            _exit(0);
        }
        std::thread detector([&] {
            uint8_t request[3];
            size_t got = 0;
            while (got < sizeof request) {
                const ssize_t n = read(peer.master, request + got, sizeof request - got);
                if (n <= 0) return;
                got += static_cast<size_t>(n);
            }
            std::this_thread::sleep_for(60ms);  // the hold begins in here
            std::this_thread::sleep_for(100ms); // and this starts once it is over
            if (answers) (void)!write(peer.master, reply.data(), reply.size());
        });
        RSGDIdenty id{};
        const auto start = Clock::now();
        const uint8_t status = link.RequireIdenty(id);
        const auto took = Clock::now() - start;
        waitpid(holder, nullptr, 0);
        detector.join();
        EXPECT_GE(took, 250ms) << "the program was not held up";
        if (answers) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(id.mSerial), 10), "KS12345678");
        } else {
            EXPECT_EQ(status, 162);
            EXPECT_LT(took, 800ms);
        }
    }
}

// The port is slow to take the request (its queue full for 0.25 s, as when the computer
// or the cradle's bridge is held up), and the detector answers 20 ms after it has the
// request. Its time counts from when it could have the request, so the reply counts.
TEST_F(TransferLimit, ARequestThePortWasSlowToTakeDoesNotUseUpTheDetectorsTime) {
    using namespace std::chrono_literals;
    // Fill the line towards the detector until it takes no more, also after the kernel had
    // time to move what it holds on to the detector's side.
    const int flags = fcntl(peer.keep, F_GETFL);
    ASSERT_EQ(fcntl(peer.keep, F_SETFL, flags | O_NONBLOCK), 0);
    const std::vector<uint8_t> filler(4096, 0x55);
    size_t queued = 0;
    for (bool took = true; took;) {
        took = false;
        for (ssize_t n; (n = write(peer.keep, filler.data(), filler.size())) > 0; took = true)
            queued += static_cast<size_t>(n);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GT(queued, 0u);
    std::thread detector([&] {
        std::this_thread::sleep_for(250ms);
        // Takes the queued bytes and the request behind them, then answers.
        std::vector<uint8_t> got;
        uint8_t buf[4096];
        while (got.size() < queued + 3) {
            const ssize_t n = read(peer.master, buf, sizeof buf);
            if (n <= 0) return;
            got.insert(got.end(), buf, buf + n);
        }
        EXPECT_EQ(toHex(std::vector<uint8_t>(got.end() - 3, got.end())), "A0 00 62");
        std::this_thread::sleep_for(20ms);
        (void)!write(peer.master, reply.data(), reply.size());
    });
    RSGDIdenty id{};
    const auto start = Clock::now();
    const uint8_t status = link.RequireIdenty(id);
    const auto took = Clock::now() - start;
    detector.join();
    EXPECT_GE(took, 250ms) << "the request was not held up";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id.mSerial), 10), "KS12345678");
}

TEST(TransferSplit, ReplySplitAtEveryByteBoundaryWithGarbageAfter) {
    ResetUSBPorts();
    ScriptedPeer peer;
    const uint8_t p = AddExtraPort(QString::fromStdString(peer.path));
    TComSGD link;
    link.ComOpen(p);
    auto reply = checked("A0 01 05 17 01 00 87 93 03 4B 53 31 32 33 34 35 36 37 38");
    ASSERT_EQ(reply.size(), 20u);
    for (size_t cut = 1; cut < reply.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> a(reply.begin(), reply.begin() + static_cast<long>(cut));
        std::vector<uint8_t> b(reply.begin() + static_cast<long>(cut), reply.end());
        b.push_back(0x77); // garbage after the reply is logged but not judged
        peer.answer(3, a, b);
        RSGDIdenty id{};
        EXPECT_EQ(link.RequireIdenty(id), 0);
        EXPECT_EQ(id.mLife, 0x03938700u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(id.mSerial), 10), "KS12345678");
        peer.worker.join();
    }
    // garbage in front shifts the reply: the checksum no longer fits
    peer.answer(3, {0x55}, reply);
    RSGDIdenty id{};
    EXPECT_EQ(link.RequireIdenty(id), 178);
    peer.worker.join();
    link.ComClose();
    ResetUSBPorts();
}

// The virtual detector seen from the tool's side of the pty: plain POSIX reads and writes
// on the slave, replies checked byte for byte.

#include "GlobalUtils.h"
#include "RuleChecksum.h"
#include "TestSupport.h"
#include "VirtualDetector.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::Bytes;
using testsupport::hex;
using testsupport::toHex;
using Clock = std::chrono::steady_clock;

namespace {

// The bytes plus their frame checksum.
Bytes sealed(Bytes b) {
    // The checksum is computed over every byte passed in, so callers give the frame without its
    // last byte; the result is the frame as it goes on the wire.
    b.push_back(testsupport::ruleChecksum(b));
    return b;
}
// Takes spaced hex text as testsupport::hex reads it; for example sealed("20 00") gives 20 00 plus
// its checksum, the three-byte gas reading request used throughout.
Bytes sealed(const std::string& text) {
    return sealed(hex(text));
}

// a is taken by value so the caller's bytes stay as they were; the result is a followed by b.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The two fixed two-byte answers that most exchanges below compare against: acknowledge and
// refusal, with no command or page byte in them.
const Bytes kAck = hex("EA B5");
const Bytes kRefuse = hex("EB B6");

// The tool's end of the line: the slave opened raw and non-blocking.
class Port {
  public:
    // O_NONBLOCK keeps open and read from blocking on the pty, and O_NOCTTY keeps the slave from
    // becoming the test's controlling terminal; raw mode lets every byte pass unchanged. If open
    // fails, fd_ stays -1, which isOpen reports.
    explicit Port(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) return;
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        tcsetattr(fd_, TCSANOW, &t);
    }
    // Closing the slave here is what ReopeningThePortKeepsTheDetector relies on when it resets the
    // port.
    ~Port() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Copying is deleted so that two Ports can never close the same descriptor.
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Loops over partial writes. A write of zero bytes or EAGAIN waits up to 100 ms for room and
    // tries again; any other error returns without a word, so a lost request only shows up as a
    // missing reply.
    void send(const Bytes& b) const {
        size_t done = 0;
        while (done < b.size()) {
            const ssize_t n = ::write(fd_, b.data() + done, b.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN)
                return;
            else {
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
    }
    // Collects bytes until n have come or the time is up.
    Bytes receive(size_t n, std::chrono::milliseconds limit = 1000ms) const {
        // One deadline covers the whole call rather than each read, so a trickle of bytes cannot
        // stretch it. Each read takes up to 512 bytes, so when more than n arrive together the
        // result is longer than n, and the exact comparisons in the tests then fail on the
        // surplus.
        Bytes out;
        const auto end = Clock::now() + limit;
        while (out.size() < n) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            // duration_cast rounds down, so under a millisecond left counts as none and the loop
            // ends instead of polling with a zero timeout.
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            uint8_t buf[512];
            const ssize_t got = ::read(fd_, buf, sizeof buf);
            // A read of zero or an error, such as after a hangup, ends the collection with
            // whatever has come so far.
            if (got <= 0) break;
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }
    // Everything that arrives within the time.
    Bytes quiet(std::chrono::milliseconds wait) const { return receive(100000, wait); }
    // One exchange: the request, then the expected number of reply bytes and whatever else
    // arrives within `after`.
    Bytes exchange(const Bytes& request, size_t expect,
                   std::chrono::milliseconds after = 0ms) const {
        // Drops bytes already waiting, such as the tail of an earlier reply that arrived after its
        // receive stopped, so they are not taken as this request's answer.
        tcflush(fd_, TCIFLUSH);
        send(request);
        Bytes reply = receive(expect);
        // With a positive after, bytes beyond the expected count are appended, so a reply that is
        // too long fails the comparison.
        return after.count() > 0 ? cat(reply, quiet(after)) : reply;
    }
    // What a request brings within the time, when nothing may be the right answer.
    Bytes answerWithin(const Bytes& request, std::chrono::milliseconds wait) const {
        // Unlike exchange it always waits the whole time, which is how tests show that no answer
        // came.
        tcflush(fd_, TCIFLUSH);
        send(request);
        return quiet(wait);
    }

  private:
    // -1 marks a slave that did not open.
    int fd_ = -1;
};

// A detector with memory that differs from the defaults everywhere it can.
class VirtualDetectorTest : public ::testing::Test {
  protected:
    // Each area gets its own pattern: unit bytes run 1 to 128, gas bytes 200 down to 73, events
    // i*3 and EEPROM i^0x5A wrapping at 256. A page from the wrong area or offset therefore
    // differs from the expected bytes.
    void SetUp() override {
        for (size_t i = 0; i < 128; ++i) {
            unit[i] = static_cast<uint8_t>(i + 1);
            gas[i] = static_cast<uint8_t>(200 - i);
        }
        for (size_t i = 0; i < events.size(); ++i)
            events[i] = static_cast<uint8_t>(i * 3);
        for (size_t i = 0; i < eeprom.size(); ++i)
            eeprom[i] = static_cast<uint8_t>(i ^ 0x5A);
        // Block 1 ends part-way through its page 2; the rest is erased.
        flash.resize((256 + 2) * 132 + 50);
        // The flash holds (256 + 2) * 132 + 50 = 34106 bytes; the steps below expect 132-byte
        // pages, 256 to a block, so block 1 page 2 starts at 34056 with only 50 data bytes before
        // 0xFF.
        for (size_t i = 0; i < flash.size(); ++i)
            flash[i] = static_cast<uint8_t>(i * 31);
        id = sim::Identity{1, 7, 31, 3, 0x01020304, "AB12"};

        det.setUnitBlock(unit);
        det.setGasBlock(gas);
        det.setEventLog(events);
        det.setEeprom(eeprom);
        // 123456 is the size the 68 00 query returns: 0x0001E240, sent low byte first as 40 E2 01
        // 00.
        det.setDataFlash(flash, 123456);
        det.setIdentity(id);
        // Slot 0 answers 20 00 and slot 2 answers 22 00 in the steps below: -25 is FFE7 and 819 is
        // 0333, so the gas reply is 20 E7 FF 33 03 01 00; 370 and 0x0ABC give 72 01 BC 0A.
        det.setReading(0, {-25, 819, 0x01, 0x00});
        det.setReading(2, {370, 0x0ABC, 0x02, 0x00});
        // A fatal failure in SetUp stops the test body from running, so no test talks to a
        // detector that did not start or a port that did not open.
        ASSERT_TRUE(det.start());
        port = std::make_unique<Port>(det.slavePath());
        ASSERT_TRUE(port->isOpen());
    }

    // The expected page reply: 81, the page number, pageSize bytes from data at offset with 0xFF
    // for any past its end, then the checksum; 131 bytes for a 128-byte page, 135 for a 132-byte
    // flash page.
    Bytes page(const Bytes& data, size_t pageSize, uint8_t p, size_t offset) {
        Bytes out{0x81, p};
        for (size_t i = 0; i < pageSize; ++i)
            out.push_back(offset + i < data.size() ? data[offset + i] : 0xFF);
        return sealed(out);
    }

    // The fixture keeps its own copies of what it loaded so tests can compare the detector's
    // memory with its starting state after writes.
    std::array<uint8_t, 128> unit{}, gas{};
    Bytes events = Bytes(1024), eeprom = Bytes(2048), flash;
    sim::Identity id;
    sim::VirtualDetector det;
    std::unique_ptr<Port> port;
};

// One request and the exact reply it must bring; the name shows in the failure trace.
struct Step {
    std::string name;
    Bytes request;
    Bytes reply;
};

TEST_F(VirtualDetectorTest, AnswersEachRequestByteForByte) {
    const Bytes unitBytes(unit.begin(), unit.end());
    const Bytes gasBytes(gas.begin(), gas.end());
    // The eight bytes that the 18 00 option query must return after its code byte.
    std::array<uint8_t, 8> option{9, 8, 7, 6, 5, 4, 3, 2};
    det.setOptionBytes(0x18, option);

    // The steps share one session and must stay in this order, because 80 nn reads from whichever
    // area the latest select (5F, 50, 61, 62, B0 or 63 with its block) chose. The identity reply
    // carries 01 07 1F 03 from the identity, then 0x01020304 low byte first as 04 03 02 01, then
    // AB12 as 41 42 31 32 padded with zeros.
    const std::vector<Step> steps = {
        {"handshake", hex("E2 95"), kAck},
        {"identity", hex("A0 00 62"),
         sealed("A0 01 07 1F 03 04 03 02 01 41 42 31 32 00 00 00 00 00 00")},
        {"select unit", hex("5F 00 2D"), kAck},
        {"unit page", hex("80 00 82"), page(unitBytes, 128, 0, 0)},
        {"unit has one page", sealed("80 01"), kRefuse},
        {"select gas", sealed("50 00"), kAck},
        {"gas page", sealed("80 00"), page(gasBytes, 128, 0, 0)},
        {"select event log", sealed("61 00"), kAck},
        {"last event page", sealed("80 07"), page(events, 128, 7, 7 * 128)},
        {"beyond the event log", sealed("80 08"), kRefuse},
        {"second event log", sealed("62 00"), kAck},
        {"second log is empty", sealed("80 00"), page(Bytes(128, 0), 128, 0, 0)},
        {"select EEPROM", sealed("B0 00"), kAck},
        {"last EEPROM page", sealed("80 0F"), page(eeprom, 128, 15, 15 * 128)},
        {"size query", sealed("68 00"), sealed("68 40 E2 01 00")},
        {"select flash block 1", sealed("63 01"), kAck},
        {"flash page, partly erased", sealed("80 02"), page(flash, 132, 2, (256 + 2) * 132)},
        {"flash page inside the data", sealed("80 01"), page(flash, 132, 1, 257 * 132)},
        {"no block 32", sealed("63 20"), kRefuse},
        {"select last flash block", sealed("63 1F"), kAck},
        {"last flash page is erased", sealed("80 FF"), page({}, 132, 0xFF, 0)},
        {"option query", sealed("18 00"), sealed("18 09 08 07 06 05 04 03 02")},
        {"battery reading", sealed("22 00"), sealed("22 72 01 BC 0A 02 00")},
        {"gas reading", sealed("20 00"), sealed("20 E7 FF 33 03 01 00")},
        {"switch on", sealed("30 01"), kAck},
        {"unknown command", sealed("55 00"), kRefuse},
        {"damaged frame", hex("A0 00 63"), kRefuse},
        {"unit save", sealed("A1 00"), kAck},
        {"session end", hex("E3 00 A1"), kAck},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // The 5 ms after the expected length catches any extra byte; comparing hex text makes a
        // mismatch readable in the failure message.
        EXPECT_EQ(toHex(port->exchange(s.request, s.reply.size(), 5ms)), toHex(s.reply));
    }

    // Only the code, the sensor type and the checksum of the 72-byte sensor information are
    // checked here; DetectorGasTest checks its whole layout.
    const Bytes info = port->exchange(sealed("2F 00"), 72);
    ASSERT_EQ(info.size(), 72u);
    EXPECT_EQ(info[0], 0x2F);
    EXPECT_EQ(info[1], gas[28]); // sensor type from the gas block
    EXPECT_EQ(info[71], testsupport::ruleChecksum(Bytes(info.begin(), info.begin() + 71)));
}

TEST_F(VirtualDetectorTest, WriteChangesOnlyTheAnnouncedBytes) {
    // Eight bytes, matching the announce 90 08 that must come before the 91 00 data frame.
    const Bytes data = hex("01 41 42 43 44 45 46 14");
    // The unit block is selected, so the write lands at its start: expected takes the 8 bytes over
    // bytes 0 to 7 and keeps the rest as the fixture set them.
    EXPECT_EQ(port->exchange(sealed("5F 00"), 2), kAck);
    EXPECT_EQ(port->exchange(sealed("90 08"), 2), kAck);
    EXPECT_EQ(port->exchange(sealed(cat(hex("91 00"), data)), 2), kAck);
    auto expected = unit;
    std::copy(data.begin(), data.end(), expected.begin());
    EXPECT_EQ(det.unitBlock(), expected);
    // The gas block is unchanged, so the write reached only the selected block.
    EXPECT_EQ(det.gasBlock(), gas);

    // A data frame without an announce, or longer than a block, changes nothing.
    EXPECT_EQ(port->exchange(sealed(cat(hex("91 00"), data)), 2), kRefuse);
    // An announce of 0x81 = 129 bytes is acknowledged, yet the 129-byte data frame after it is
    // refused, one byte more than a block holds.
    EXPECT_EQ(port->exchange(sealed("90 81"), 2), kAck);
    EXPECT_EQ(port->exchange(sealed(cat(hex("91 00"), Bytes(129, 0xAA))), 2), kRefuse);
    EXPECT_EQ(det.unitBlock(), expected);

    // Only the unit and gas blocks take data.
    EXPECT_EQ(port->exchange(sealed("B0 00"), 2), kAck);
    // With the EEPROM selected an announce of 2 is still acknowledged, but its data frame is
    // refused and the EEPROM keeps the fixture's bytes.
    EXPECT_EQ(port->exchange(sealed("90 02"), 2), kAck);
    EXPECT_EQ(port->exchange(sealed("91 00 AA BB"), 2), kRefuse);
    EXPECT_EQ(det.eeprom(), eeprom);
}

TEST_F(VirtualDetectorTest, ResynchronisesAfterBrokenFrames) {
    // A damaged frame is refused and what came with it is dropped.
    EXPECT_EQ(port->exchange(hex("A0 00 63 A0 00 62"), 2, 30ms), kRefuse);
    // 20 bytes is the identity reply's length, as in the steps above.
    EXPECT_EQ(port->exchange(hex("A0 00 62"), 20).size(), 20u);
    // The start of a frame that is never finished is forgotten after a quiet gap.
    port->send(hex("A0 00"));
    // 80 ms of silence after the two-byte fragment; without dropping it the detector would see A0
    // 00 A0 00 62 and the next request would not parse as sent.
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(port->exchange(hex("A0 00 62"), 20, 5ms).size(), 20u);
}

TEST_F(VirtualDetectorTest, RawDataStepsFollowTheirCommand) {
    // 71 00 makes the next frame a raw time: 78 56 34 12, read low byte first, becomes 0x12345678.
    EXPECT_EQ(port->exchange(sealed("71 00"), 2), kAck);
    EXPECT_EQ(port->exchange(sealed("78 56 34 12"), 2), kAck);
    EXPECT_EQ(det.deviceTime(), 0x12345678u);

    // The 16 bytes that 72 00 sends into the unit block at offset 67, bytes 67 to 82.
    const Bytes logo = hex("4B 45 53 54 52 41 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(port->exchange(sealed("72 00"), 2), kAck);
    EXPECT_EQ(port->exchange(sealed(logo), 2), kAck);
    EXPECT_TRUE(std::equal(logo.begin(), logo.end(), det.unitBlock().begin() + 67));

    // Simulated bump with 25.3: the gas reading follows until the simulation ends.
    EXPECT_EQ(port->exchange(sealed("F1 00"), 2), kAck);
    // F1 00 must come before each simulation step. 0x00FD is 253 tenths; the reply shows FD 00
    // while the count 33 03 stays the fixture's 819, and after 03 00 00 the reading -25 (E7 FF) is
    // back.
    EXPECT_EQ(port->exchange(sealed("04 FD 00"), 2), kAck);
    EXPECT_EQ(port->exchange(sealed("20 00"), 8), sealed("20 FD 00 33 03 01 00"));
    EXPECT_EQ(port->exchange(sealed("F1 00"), 2), kAck);
    EXPECT_EQ(port->exchange(sealed("03 00 00"), 2), kAck);
    EXPECT_EQ(port->exchange(sealed("20 00"), 8), sealed("20 E7 FF 33 03 01 00"));

    // Without its command a 4-byte frame is not a time: 78 56 34 is a 3-byte frame with a
    // wrong checksum.
    EXPECT_EQ(port->exchange(sealed("78 56 34 12"), 2), kRefuse);
}

// ---- Bump results, peak, simulation and gas on the sensor

namespace {

// The sensor information reply as the protocol lays it out: code, sensor type, status, peak
// (LE), alarm, self test timer (LE 32), failures, then the 60 history bytes (here 30 times the
// gas reading, LE), checksum.
Bytes sensorInformation(uint8_t type, uint8_t status, int16_t peak, uint8_t alarm, uint32_t timer,
                        uint8_t failures, int16_t reading) {
    // Peak and timer go low byte first; a peak of 120 gives 78 00 and a timer of 0x12345 gives 45
    // 23 01 00.
    Bytes b{0x2F, type, status, static_cast<uint8_t>(peak), static_cast<uint8_t>(peak >> 8), alarm};
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(timer >> (8 * i)));
    b.push_back(failures);
    // Thirty two-byte entries make the 60 history bytes, so 11 header bytes, 60 history bytes and
    // the checksum give the 72 bytes that info() asks for.
    for (int i = 0; i < 30; ++i) {
        b.push_back(static_cast<uint8_t>(reading));
        b.push_back(static_cast<uint8_t>(reading >> 8));
    }
    return sealed(b);
}

// Copies n bytes of a block starting at offset at; the casts give the iterator arithmetic a signed
// offset.
Bytes bytesAt(const std::array<uint8_t, 128>& block, size_t at, size_t n) {
    return Bytes(block.begin() + static_cast<long>(at), block.begin() + static_cast<long>(at + n));
}

} // namespace

class DetectorGasTest : public VirtualDetectorTest {
  protected:
    // Alarm levels 10.0 and 15.0; zero count 1000, span count 3000 at a span gas of 20.0.
    void SetUp() override {
        // The base SetUp has already handed the gas block to the started detector, so the edited
        // copy is given to it again; changing gas alone would only change the test's copy.
        VirtualDetectorTest::SetUp();
        // Each value is stored high byte first: 150 at offset 0, 100 at 2, 200 at 20, 1000 at 60
        // and 3000 at 62, the levels named above in tenths. The gas cases below expect a count of
        // 1000 plus 10 per tenth.
        for (auto [at, value] :
             {std::pair<size_t, uint16_t>{0, 150}, {2, 100}, {20, 200}, {60, 1000}, {62, 3000}}) {
            gas[at] = static_cast<uint8_t>(value >> 8);
            gas[at + 1] = static_cast<uint8_t>(value);
        }
        det.setGasBlock(gas);
    }
    // read() expects the 8-byte gas reading reply and info() the 72-byte sensor information.
    Bytes read() { return port->exchange(sealed("20 00"), 8); }
    Bytes info() { return port->exchange(sealed("2F 00"), 72); }
    // Selects the gas block before the 44 00 peak clear; ASSERT in a void helper only leaves the
    // helper, not the test.
    void clearPeak() {
        ASSERT_EQ(port->exchange(sealed("50 00"), 2), kAck);
        ASSERT_EQ(port->exchange(sealed("44 00"), 2), kAck);
    }
    // -32768 marks a short or missing reply, so it fails every range check the tests make with it.
    static int16_t value(const Bytes& r) {
        return r.size() >= 3 ? static_cast<int16_t>(r[1] | (r[2] << 8)) : -32768;
    }
};

TEST_F(VirtualDetectorTest, BumpResultsStampTheLastBumpAndSetTheFlags) {
    det.setReading(0, {-25, 819, 0x41, 0x00}); // one decimal, bump due
    const Bytes before = hex("7C 7B 7A 79");   // mLastBump of the fixture's gas block
    const Bytes life = hex("01 02 03 04");     // the identity's life counter, stored BE

    // Without a selected block 45 00 is refused and bytes 76 to 79 keep 7C 7B 7A 79, which are
    // gas[76] to gas[79], 200-76 down to 200-79.
    EXPECT_EQ(port->exchange(sealed("45 00"), 2), kRefuse) << "gas block not selected";
    EXPECT_EQ(bytesAt(det.gasBlock(), 76, 4), before);

    ASSERT_EQ(port->exchange(sealed("50 00"), 2), kAck);
    EXPECT_EQ(port->exchange(sealed("45 00"), 2), kAck);
    // After 45 00 the four bytes are the identity's life 0x01020304 high byte first; status 0x51
    // is 0x41 plus 0x10, the failed bit.
    EXPECT_EQ(bytesAt(det.gasBlock(), 76, 4), life);
    EXPECT_EQ(toHex(port->exchange(sealed("20 00"), 8)), toHex(sealed("20 E7 FF 33 03 51 00")))
        << "failed, and still due";

    // Putting the original block back makes the stamp of 46 00 visible again; the gas block
    // selection from before still holds, since 46 00 is acknowledged without a new select. 46 00
    // clears both the 0x10 and the 0x40 bits, leaving 0x01.
    det.setGasBlock(gas);
    EXPECT_EQ(port->exchange(sealed("46 00"), 2), kAck);
    EXPECT_EQ(bytesAt(det.gasBlock(), 76, 4), life);
    EXPECT_EQ(toHex(port->exchange(sealed("20 00"), 8)), toHex(sealed("20 E7 FF 33 03 01 00")))
        << "neither failed nor due";
    // Only the gas block's mLastBump changed.
    const auto g = det.gasBlock();
    for (size_t i = 0; i < 128; ++i) {
        if (i < 76 || i >= 80) {
            EXPECT_EQ(g[i], gas[i]) << i;
        }
    }

    // A failing result sets 0x10 again but does not bring back the due bit 0x40; only the
    // reading's own status, given through setReading, does.
    EXPECT_EQ(port->exchange(sealed("45 00"), 2), kAck);
    EXPECT_EQ(port->exchange(sealed("20 00"), 8)[5], 0x11) << "failed again, not due";
    det.setReading(0, {-25, 819, 0x41, 0x00});
    EXPECT_EQ(port->exchange(sealed("20 00"), 8)[5], 0x51) << "due again when set so";
}

TEST_F(DetectorGasTest, SensorInformationCarriesPeakAlarmAndSelfTest) {
    det.setSelfTestTimer(0x00012345);
    det.setSelfTestFailures(3);
    const uint8_t type = gas[28];
    // A reading of 120 with alarm 0x04 is read once before it is replaced by 30; the expected
    // information shows peak 120 but alarm 0x00 and history 30, so the alarm byte follows the
    // present reading, not the peak.
    det.setReading(0, {120, 900, 0x01, 0x04});
    ASSERT_EQ(read().size(), 8u);
    det.setReading(0, {30, 830, 0x01, 0x00});
    EXPECT_EQ(toHex(info()), toHex(sensorInformation(type, 0x01, 120, 0x00, 0x12345, 3, 30)));

    // Cleared: the peak starts again from the readings after the clear.
    clearPeak();
    // Right after the clear the peak is the present reading of 30.
    EXPECT_EQ(toHex(info()), toHex(sensorInformation(type, 0x01, 30, 0x00, 0x12345, 3, 30)));
    det.setReading(0, {-40, 700, 0x01, 0x00});
    clearPeak();
    EXPECT_EQ(toHex(info()), toHex(sensorInformation(type, 0x01, 0, 0x00, 0x12345, 3, -40)))
        << "a reading below zero leaves the peak at zero";

    // Over range never becomes the peak.
    det.setReading(0, {32767, 4095, 0x01, 0x0C});
    // The reading's alarm 0x0C comes through while the peak stays 0.
    EXPECT_EQ(toHex(info()), toHex(sensorInformation(type, 0x01, 0, 0x0C, 0x12345, 3, 32767)));
}

TEST_F(DetectorGasTest, GasOnTheSensorRaisesTheAlarmsAgainstTheLevels) {
    det.setReading(0, {-25, 819, 0x01, 0x01}); // a TWA alarm of its own stays
    struct Case {
        int16_t tenths;
        uint16_t adc;
        uint8_t alarm;
    };
    // Count expected is 1000 + 10 * tenths, capped at 4095: 149 gives 2490 and 400 would give
    // 5000. Alarm 0x01 is the reading's own TWA bit; 0x04 joins from 100 tenths and 0x08 from 150,
    // both inclusive.
    const Case cases[] = {
        {5, 1050, 0x01},     {99, 1990, 0x01},  {100, 2000, 0x05},
        {149, 2490, 0x05},   {150, 2500, 0x0D}, {400, 4095, 0x0D}, // the count tops out
        {32767, 4095, 0x0D},                                       // over range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tenths);
        // A time of 0 applies the gas at once; the status byte stays the reading's own 0x01.
        det.applyGas(c.tenths, 0);
        const Bytes r = read();
        EXPECT_EQ(toHex(r), toHex(sealed(Bytes{0x20, static_cast<uint8_t>(c.tenths),
                                               static_cast<uint8_t>(c.tenths >> 8),
                                               static_cast<uint8_t>(c.adc),
                                               static_cast<uint8_t>(c.adc >> 8), 0x01, c.alarm})));
    }
    det.removeGas(0);
    EXPECT_EQ(toHex(read()), toHex(sealed("20 E7 FF 33 03 01 01"))) << "its own reading again";
}

TEST_F(DetectorGasTest, GasRisesAndFallsAndThePeakKeepsItsTop) {
    // A reading of 0 at count 1000 and a cleared peak, so any later peak comes only from the
    // applied gas.
    det.setReading(0, {0, 1000, 0x01, 0x00});
    clearPeak();
    // Rising over 3 s (room for a loaded machine): on the way, then at the top.
    det.applyGas(200, 3000);
    // Loose bounds: how far along the 3 s rise the read lands depends on timing.
    const int16_t rising = value(read());
    EXPECT_GE(rising, 0);
    EXPECT_LT(rising, 200);
    // 3.2 s leaves 200 ms beyond the 3 s rise before the top is expected.
    std::this_thread::sleep_for(3200ms);
    EXPECT_EQ(value(read()), 200);
    // Falling over 3 s, then gone.
    det.removeGas(3000);
    const int16_t falling = value(read());
    EXPECT_GT(falling, 0);
    EXPECT_LE(falling, 200);
    std::this_thread::sleep_for(3200ms);
    // The reading's own 0 at count 1000, sent as E8 03, with no alarm.
    EXPECT_EQ(toHex(read()), toHex(sealed("20 00 00 E8 03 01 00")));
    EXPECT_EQ(det.peakReading(), 200);

    // A whole bump that nobody read while it lasted still leaves its peak.
    clearPeak();
    // 400 ms later the gas is gone (the reading is 0), yet the information carries peak B4 00,
    // that is 180, with alarm 0.
    det.bumpGas(180, 0, 0, 150, 0);
    std::this_thread::sleep_for(400ms);
    const Bytes i = info();
    ASSERT_EQ(i.size(), 72u);
    EXPECT_EQ(toHex(Bytes(i.begin() + 3, i.begin() + 6)), "B4 00 00") << "peak 18.0, no alarm";
    EXPECT_EQ(value(read()), 0);
}

TEST_F(DetectorGasTest, SimulationDrivesTheReadingAndIsRecordedInOrder) {
    EXPECT_FALSE(det.simulationOn());
    // Codes: 01 turns simulation on, 04 gives a value low byte first, 03 turns it off. FA 00 is
    // 250 and 78 00 is 120; the count 33 03 stays the sensor's 819.
    const std::pair<Bytes, Bytes> steps[] = {
        {sealed("01 00 00"), sealed("20 E7 FF 33 03 01 00")}, // on: nothing simulated yet
        {sealed("04 FA 00"), sealed("20 FA 00 33 03 01 0C")}, // 25.0: high (and low)
        {sealed("04 78 00"), sealed("20 78 00 33 03 01 04")}, // 12.0: low
        {sealed("03 00 00"), sealed("20 E7 FF 33 03 01 00")}, // off: the sensor again
    };
    for (const auto& [step, reading] : steps) {
        SCOPED_TRACE(toHex(step));
        ASSERT_EQ(port->exchange(sealed("F1 00"), 2), kAck);
        ASSERT_EQ(port->exchange(step, 2), kAck);
        EXPECT_EQ(toHex(read()), toHex(reading));
        // Simulation is on after 01 and 04 and off only after 03.
        EXPECT_EQ(det.simulationOn(), step[0] != 0x03);
    }
    // Each step is recorded as its code and value in order; 04 FA 00 is recorded as {4, 250}.
    EXPECT_EQ(det.simulationFrames(),
              (std::vector<sim::SimulationFrame>{{1, 0}, {4, 250}, {4, 120}, {3, 0}}));
    // The simulated 250 became the peak.
    EXPECT_EQ(det.peakReading(), 250);
    // A simulation data step without its command is no step.
    EXPECT_EQ(port->exchange(sealed("01 00 00"), 2), kRefuse);
    EXPECT_EQ(det.simulationFrames().size(), 4u);
}

TEST_F(DetectorGasTest, LinkDropsDuringSimulationWhenSet) {
    det.setSimulationDropFault(1);
    EXPECT_EQ(port->exchange(hex("A0 00 62"), 20).size(), 20u) << "no simulation yet";
    ASSERT_EQ(port->exchange(sealed("F1 00"), 2), kAck);
    ASSERT_EQ(port->exchange(sealed("01 00 00"), 2), kAck);
    // The first frame after simulation starts is still answered; the next one is expected to bring
    // a hangup instead.
    EXPECT_EQ(port->exchange(hex("A0 00 62"), 20).size(), 20u) << "the first frame after";
    port->send(hex("A0 00 62"));
    pollfd p{port->fd(), POLLIN, 0};
    // poll returns 1 for data and for a hangup alike; the read and revents then show which it was.
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    uint8_t b;
    const ssize_t n = ::read(port->fd(), &b, 1);
    EXPECT_TRUE((p.revents & POLLHUP) || n == 0 || (n < 0 && errno == EIO))
        << "revents " << p.revents << " read " << n;
    EXPECT_LE(n, 0);
}

TEST_F(VirtualDetectorTest, StartTextGoesIntoTheUnitBlockOnly) {
    // 72 00 announces the start text; the next 16-byte frame is written at unit offset 67.
    EXPECT_EQ(port->exchange(sealed("72 00"), 2), kAck);
    EXPECT_EQ(port->exchange(sealed("41 43 4D 45 00 00 00 00 00 00 00 00 00 00 00 00"), 2), kAck);
    const auto u = det.unitBlock();
    EXPECT_EQ(toHex(bytesAt(u, 67, 16)), "41 43 4D 45 00 00 00 00 00 00 00 00 00 00 00 00");
    // Every byte outside 67 to 82 keeps the fixture's value.
    for (size_t i = 0; i < 128; ++i) {
        if (i < 67 || i >= 83) {
            EXPECT_EQ(u[i], unit[i]) << i;
        }
    }
    // The data step is awaited only for a while; after that a frame is a command again.
    EXPECT_EQ(port->exchange(sealed("72 00"), 2), kAck);
    // 400 ms pass without the data step; the identity request after it gets its 20-byte reply and
    // the start text stays.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(port->exchange(hex("A0 00 62"), 20).size(), 20u);
    EXPECT_EQ(toHex(bytesAt(det.unitBlock(), 67, 4)), "41 43 4D 45");
}

// ---- end of bump results, peak, simulation and gas on the sensor

TEST_F(VirtualDetectorTest, RecordsEveryFrameAsItArrived) {
    // Starts from an empty record so the comparison covers only the frames sent below.
    det.clearFrames();
    // Data steps (the 91 00 frame and the raw 00 00 00 00 time after 71 00) and a damaged frame
    // are in the list; all are expected back whole, checksums included, in the order sent.
    const std::vector<Bytes> sent = {hex("E2 95"),    sealed("5F 00"),
                                     sealed("90 03"), sealed("91 00 01 02 03"),
                                     sealed("71 00"), sealed("00 00 00 00"),
                                     hex("A0 00 63"), // damaged, still recorded
                                     sealed("E3 00")};
    for (const Bytes& f : sent)
        port->exchange(f, 2);
    EXPECT_EQ(det.frames(), sent);
    det.clearFrames();
    EXPECT_TRUE(det.frames().empty());
}

namespace {

// A 32768-byte image of type 1 with its CRC-16/XMODEM in bytes 12 and 13.
Bytes firmwareImage(uint8_t version) {
    // 32768 bytes is 256 pages of 128, the number of pages the firmware test sends.
    Bytes img(32768);
    for (size_t i = 0; i < img.size(); ++i)
        img[i] = static_cast<uint8_t>((i * 7) ^ (i >> 8));
    // Byte 2 is the type, checked for 1, and byte 3 the version, which becomes the identity's sw
    // once the image runs.
    img[2] = 1;
    img[3] = version;
    // The CRC covers bytes 128 to the end only, starting from 0 with polynomial 0x1021, high bit
    // first; the type byte lies outside it, so the type case fails on the type alone.
    uint16_t crc = 0;
    for (size_t i = 128; i < img.size(); ++i) {
        crc ^= static_cast<uint16_t>(img[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    // High byte at 12, low at 13; swapping them breaks the check unless the two bytes are equal.
    img[12] = static_cast<uint8_t>(crc >> 8);
    img[13] = static_cast<uint8_t>(crc);
    return img;
}

} // namespace

TEST_F(VirtualDetectorTest, FirmwareRunsOnlyWhenTheImageChecksOut) {
    struct Case {
        std::string name;
        std::function<void(Bytes&)> damage;
        int skipPage;   // never sent; every later page is out of order and refused
        int repeatPage; // sent twice in a row, as a retry does
        bool runs;
    };
    const std::vector<Case> cases = {
        {"body byte changed", [](Bytes& b) { b[20000] ^= 0x01; }, -1, -1, false},
        {"CRC bytes swapped", [](Bytes& b) { std::swap(b[12], b[13]); }, -1, -1, false},
        {"type byte not 1", [](Bytes& b) { b[2] = 0; }, -1, -1, false},
        {"a page never sent", [](Bytes&) {}, 77, -1, false},
        {"the last page never sent", [](Bytes&) {}, 255, -1, false},
        {"a page sent again", [](Bytes&) {}, -1, 12, true},
        {"sound image", [](Bytes&) {}, -1, -1, true},
    };
    // One detector serves every case. The two cases that run come last, and the sw check expects
    // 31 for every case that does not run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes img = firmwareImage(40);
        c.damage(img);
        // 10 00 starts a new reception for each case.
        ASSERT_EQ(port->exchange(sealed("10 00"), 2), kAck);
        for (int p = 0; p < 256; ++p) {
            if (p == c.skipPage) continue;
            // 91, the page number (0 to 255 fits the byte), then that page's 128 image bytes.
            Bytes f{0x91, static_cast<uint8_t>(p)};
            f.insert(f.end(), img.begin() + p * 128, img.begin() + (p + 1) * 128);
            // Once a page is skipped, every later page is expected to be refused.
            const bool inOrder = c.skipPage < 0 || p < c.skipPage;
            for (int n = 0; n < (p == c.repeatPage ? 2 : 1); ++n) {
                // 90 80 announces 128 bytes before each page frame, a repeated one included.
                ASSERT_EQ(port->exchange(sealed("90 80"), 2), kAck);
                ASSERT_EQ(port->exchange(sealed(f), 2), inOrder ? kAck : kRefuse) << "page " << p;
            }
        }
        EXPECT_EQ(port->exchange(sealed("11 00"), 2), c.runs ? kAck : kRefuse);
        EXPECT_EQ(det.firmwareExecuted(), c.runs);
        // The stored image is compared only when every page was sent.
        if (c.skipPage < 0) {
            EXPECT_EQ(det.firmwareImage(), img);
        }
        // 31 is the fixture's sw; a run makes it the image's version 40.
        EXPECT_EQ(det.identity().sw, c.runs ? 40 : 31);
    }
    // Execute without a start is refused.
    EXPECT_EQ(port->exchange(sealed("11 00"), 2), kRefuse);
}

TEST_F(VirtualDetectorTest, FirmwareBlockFaultHitsOnlyThatBlock) {
    const Bytes img = firmwareImage(40);
    // Builds the sealed data frame for page p of the image.
    auto block = [&](int p) {
        Bytes f{0x91, static_cast<uint8_t>(p)};
        f.insert(f.end(), img.begin() + p * 128, img.begin() + (p + 1) * 128);
        return sealed(f);
    };
    // Silence with a count of 1 on block 3 only.
    det.setFirmwareBlockFault(3, {sim::FaultKind::Silence, 1, 0, {}});
    ASSERT_EQ(port->exchange(sealed("10 00"), 2), kAck);
    for (int p = 0; p < 3; ++p) {
        ASSERT_EQ(port->exchange(sealed("90 80"), 2), kAck);
        ASSERT_EQ(port->exchange(block(p), 2), kAck);
    }
    ASSERT_EQ(port->exchange(sealed("90 80"), 2), kAck) << "the announce is answered";
    // A block with no reply gives an empty result once receive's 1 s default runs out.
    EXPECT_TRUE(port->exchange(block(3), 2).empty()) << "block 3 is not heard";
    ASSERT_EQ(port->exchange(sealed("90 80"), 2), kAck);
    // Announced and sent again, block 3 is acknowledged: the count of 1 is spent.
    EXPECT_EQ(port->exchange(block(3), 2), kAck) << "only once";
    // Outside a reception the block fault does not touch configuration writes.
    det.setFirmwareBlockFault(0, {sim::FaultKind::Refuse, -1, 0, {}});
    ASSERT_EQ(port->exchange(sealed("5F 00"), 2), kAck);
    ASSERT_EQ(port->exchange(sealed("90 01"), 2), kAck);
    EXPECT_EQ(port->exchange(sealed("91 00 01"), 2), kAck);
}

TEST_F(VirtualDetectorTest, CalibrationFlagsFollowTheRunningCalibration) {
    // Calibration lasts 400 ms.
    det.setCalibrationTimeMs(400);
    EXPECT_EQ(port->exchange(sealed("42 00"), 2), kRefuse) << "gas block not selected";
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing" : "passing");
        det.setCalibrationFails(fails);
        ASSERT_EQ(port->exchange(sealed("50 00"), 2), kAck);
        ASSERT_EQ(port->exchange(sealed("42 00"), 2), kAck);
        Bytes r = port->exchange(sealed("20 00"), 8);
        ASSERT_EQ(r.size(), 8u);
        // Bit 0x80 means in progress and 0x08 failed.
        EXPECT_EQ(r[5] & 0x88, 0x80) << "in progress, not failed";
        EXPECT_EQ(port->exchange(sealed("42 00"), 2), kRefuse) << "one calibration at a time";
        // 450 ms is past the 400 ms run time.
        std::this_thread::sleep_for(450ms);
        r = port->exchange(sealed("20 00"), 8);
        ASSERT_EQ(r.size(), 8u);
        EXPECT_EQ(r[5] & 0x88, fails ? 0x08 : 0x00);
        EXPECT_EQ(r[7], testsupport::ruleChecksum(Bytes(r.begin(), r.begin() + 7)));
    }
    // An abort ends a running calibration at once.
    det.setCalibrationTimeMs(10000);
    ASSERT_EQ(port->exchange(sealed("50 00"), 2), kAck);
    ASSERT_EQ(port->exchange(sealed("41 00"), 2), kAck);
    ASSERT_EQ(port->exchange(sealed("43 00"), 2), kAck);
    const Bytes r = port->exchange(sealed("20 00"), 8);
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[5] & 0x80, 0);
}

TEST_F(VirtualDetectorTest, FaultsDistortTheAnswer) {
    const Bytes request = hex("A0 00 62");
    // The normal 20-byte identity reply, from which each distorted form below is built.
    const Bytes normal = port->exchange(request, 20);
    ASSERT_EQ(normal.size(), 20u);
    // WrongCode: the code byte XOR 0x40, A0 becomes E0, and the checksum is recomputed, so the
    // frame is valid but carries another code.
    Bytes wrongCode = normal;
    wrongCode.pop_back();
    wrongCode[0] ^= 0x40;
    wrongCode = sealed(wrongCode);
    // BadChecksum inverts the last byte; Short drops it.
    Bytes badSum = normal;
    badSum.back() ^= 0xFF;
    const Bytes shortened(normal.begin(), normal.end() - 1);

    struct Case {
        std::string name;
        sim::Fault fault;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"silence", {sim::FaultKind::Silence, -1, 0, {}}, {}},
        {"refuse", {sim::FaultKind::Refuse, -1, 0, {}}, kRefuse},
        {"wrong code", {sim::FaultKind::WrongCode, -1, 0, {}}, wrongCode},
        {"bad checksum", {sim::FaultKind::BadChecksum, -1, 0, {}}, badSum},
        {"short", {sim::FaultKind::Short, -1, 0, {}}, shortened},
        {"extra", {sim::FaultKind::Extra, -1, 0, hex("55 66")}, cat(normal, hex("55 66"))},
        {"reply", {sim::FaultKind::Reply, -1, 0, hex("00 07")}, hex("00 07")},
        {"delay", {sim::FaultKind::Delay, -1, 150, {}}, normal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets a fault on A0 and expects only its own effect, so a later setFault on the
        // same code replaces the earlier one.
        det.setFault(0xA0, c.fault);
        const auto t0 = Clock::now();
        // Done by hand rather than with exchange so t0 is taken before the request goes out.
        tcflush(port->fd(), TCIFLUSH);
        port->send(request);
        Bytes got = port->receive(c.expected.size());
        // 100 ms of quiet shows silence; otherwise 5 ms catches any extra byte.
        got = cat(got, port->quiet(c.expected.empty() ? 100ms : 5ms));
        EXPECT_EQ(toHex(got), toHex(c.expected));
        if (c.fault.kind == sim::FaultKind::Delay) {
            // 140 ms leaves 10 ms of slack against the 150 ms delay.
            EXPECT_GE(Clock::now() - t0, 140ms);
        }
        // Other commands are not touched.
        EXPECT_EQ(port->exchange(sealed("5F 00"), 2), kAck);
    }
    det.clearFaults();
    EXPECT_EQ(port->exchange(request, 20), normal);

    // A counted fault wears off; one on E2 silences the handshake.
    det.setFault(0xE2, {sim::FaultKind::Silence, 2, 0, {}});
    // A count of 2: two handshakes get no answer, the third is acknowledged.
    EXPECT_EQ(port->answerWithin(hex("E2 95"), 50ms), Bytes{});
    EXPECT_EQ(port->answerWithin(hex("E2 95"), 50ms), Bytes{});
    EXPECT_EQ(port->exchange(hex("E2 95"), 2, 5ms), kAck);
}

TEST_F(VirtualDetectorTest, DisconnectHangsUpTheLine) {
    det.setFault(0xA0, {sim::FaultKind::Disconnect, -1, 0, {}});
    port->send(hex("A0 00 62"));
    // Either POLLHUP, end of file or EIO on read is accepted as the line hung up.
    pollfd p{port->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    uint8_t b;
    const ssize_t n = ::read(port->fd(), &b, 1);
    EXPECT_TRUE((p.revents & POLLHUP) || n == 0 || (n < 0 && errno == EIO))
        << "revents " << p.revents << " read " << n;
    EXPECT_LE(n, 0);
    // stop must still return after the fault closed the line.
    det.stop(); // after a disconnection stop still returns
}

TEST_F(VirtualDetectorTest, ReopeningThePortKeepsTheDetector) {
    EXPECT_EQ(port->exchange(hex("E2 95"), 2), kAck);
    // Resetting closes the slave; after 20 ms a new Port opens the same path and the same detector
    // answers.
    port.reset();
    std::this_thread::sleep_for(20ms);
    Port again(det.slavePath());
    ASSERT_TRUE(again.isOpen());
    EXPECT_EQ(again.exchange(hex("E2 95"), 2), kAck);
    EXPECT_EQ(again.exchange(hex("A0 00 62"), 20).size(), 20u);
}

TEST_F(VirtualDetectorTest, StopDoesNotWaitForADelayedAnswer) {
    // A 5000 ms delay is pending on A0 when stop is called, which must return within 1000 ms.
    det.setFault(0xA0, {sim::FaultKind::Delay, -1, 5000, {}});
    port->send(hex("A0 00 62"));
    std::this_thread::sleep_for(20ms);
    const auto t0 = Clock::now();
    det.stop();
    EXPECT_LT(Clock::now() - t0, 1000ms);
}

TEST_F(VirtualDetectorTest, PacedRepliesTakeTheirWireTime) {
    det.setPaced(true);
    ASSERT_EQ(port->exchange(sealed("5F 00"), 2), kAck);
    const auto t0 = Clock::now();
    // 131 bytes: the unit page of 128 plus the 81, the page number and the checksum.
    const Bytes r = port->exchange(sealed("80 00"), 131);
    // The minimum is 134 * 868 / 10 = 11631 microseconds in integer arithmetic, about 11.6 ms.
    const auto took = Clock::now() - t0;
    EXPECT_EQ(r.size(), 131u);
    // 3 bytes in and 131 out at 86.8 us each.
    EXPECT_GE(took, std::chrono::microseconds(134 * 868 / 10));
}

TEST_F(VirtualDetectorTest, PowerDownSilencesTheDetectorForAWhile) {
    // 1A 00 then silences the detector for 600 ms.
    det.setPowerDownMs(600);
    EXPECT_EQ(port->exchange(sealed("1A 00"), 2), kAck);
    EXPECT_EQ(port->answerWithin(hex("E2 95"), 50ms), Bytes{});
    // A full 600 ms after the 50 ms check, so the silence is over when the next handshake is sent.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(port->exchange(hex("E2 95"), 2), kAck);
}

TEST_F(VirtualDetectorTest, LogResetClearsTheEventsAndCounters) {
    // 60 01 zeroes the whole 1024-byte event log.
    EXPECT_EQ(port->exchange(sealed("60 01"), 2), kAck);
    EXPECT_EQ(det.eventLog(), Bytes(1024, 0));
    const auto u = det.unitBlock();
    // These unit bytes are zeroed; byte 60 keeps the fixture's 61.
    for (size_t at : {44, 45, 46, 47, 56, 57, 58, 59, 65, 66})
        EXPECT_EQ(u[at], 0) << at;
    EXPECT_EQ(u[60], unit[60]) << "total counters stay";
}

TEST_F(VirtualDetectorTest, ADetectorTakenAwayIsSilentAndAnotherCanBePlaced) {
    // A fault on A0 is set here so the test can show that placing a new detector drops it.
    det.setFault(0xA0, {sim::FaultKind::Refuse, -1, 0, {}});
    EXPECT_EQ(port->exchange(hex("E2 95"), 2), kAck);
    // The record before the detector is taken away; frames sent to the empty cradle must not be
    // added.
    const auto heard = det.frames();

    det.takeAway();
    EXPECT_FALSE(det.present());
    EXPECT_EQ(port->answerWithin(hex("E2 95"), 50ms), Bytes{});
    EXPECT_EQ(port->answerWithin(hex("A0 00 62"), 50ms), Bytes{});
    EXPECT_EQ(det.frames(), heard) << "nobody heard what was sent to an empty cradle";

    // Another product with another serial: its own default memory, none of the first
    // one's faults, and no frames yet.
    det.place(sim::Options{sim::Identity{2, 4, 20, 1, 0x00010203, "ZX00000042"}, 1, false});
    EXPECT_TRUE(det.present());
    EXPECT_TRUE(det.frames().empty());
    // Identity reply: pid 2, then 04, 14 (20) and 01, then 0x00010203 low byte first as 03 02 01
    // 00, then the serial; it is answered, so the A0 refusal is gone.
    EXPECT_EQ(toHex(port->exchange(hex("A0 00 62"), 20)),
              toHex(sealed("A0 02 04 14 01 03 02 01 00 5A 58 30 30 30 30 30 30 34 32")));
    EXPECT_EQ(port->exchange(sealed("5F 00"), 2), kAck);
    // Page data starts after two header bytes, so unit offset 21 is reply byte 23.
    const Bytes unitPage = port->exchange(sealed("80 00"), 131);
    ASSERT_EQ(unitPage.size(), 131u);
    // The unit block's serial number (offset 21) is the new detector's.
    EXPECT_EQ(std::string(unitPage.begin() + 2 + 21, unitPage.begin() + 2 + 31), "ZX00000042");
    // Only the three frames sent since place are recorded.
    EXPECT_EQ(det.frames(),
              (std::vector<Bytes>{hex("A0 00 62"), sealed("5F 00"), sealed("80 00")}));

    // Taken away in the middle of a reply: the rest of it never comes. The reply is made
    // long (8,131 bytes, 0.7 s on the wire), so the detector is surely taken away in it.
    det.setPaced(true);
    // 8000 extra bytes after the 131-byte page give the 8131-byte reply.
    det.setFault(0x80, {sim::FaultKind::Extra, -1, 0, Bytes(8000, 0x55)});
    port->send(sealed("80 00"));
    // One byte arriving shows the reply has begun before takeAway.
    ASSERT_FALSE(port->receive(1).empty()) << "the reply has begun";
    det.takeAway();
    // Fewer than 4000 of the 8131 bytes may arrive in the following second.
    EXPECT_LT(port->quiet(1000ms).size(), 4000u);
}

TEST(VirtualDetectorMemory, DefaultDetectorIsPlausible) {
    sim::Options o;
    // Sensor type 4 is expected back at gas block byte 28.
    o.sensorType = 4;
    sim::VirtualDetector det(o);
    // The block is copied after two bytes, where a page reply puts its data, before DecodeUnitCFG
    // reads it.
    RCommBuf buf{};
    const auto u = det.unitBlock();
    std::copy(u.begin(), u.end(), buf.mBuf + 2);
    RSGDUnitCFG unit;
    DecodeUnitCFG(buf, unit);
    EXPECT_EQ(unit.mUnitFlags, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(unit.mSerialAscii), 10), o.identity.serial);
    EXPECT_EQ(unit.mLifeRemaining, 63072000u);
    EXPECT_EQ(unit.mFwVersion, o.identity.sw);
    EXPECT_EQ(det.gasBlock()[28], 4);
    // At least one valid event, and an erased end to the data log.
    const Bytes log = det.eventLog();
    // The first four event bytes must not all be zero.
    EXPECT_NE(log[0] | log[1] | log[2] | log[3], 0);
    const Bytes flash = det.dataFlash();
    // At least 1100 bytes of data flash, 100 times 11.
    EXPECT_GE(flash.size() / 11, 100u);
}

TEST(VirtualDetectorMemory, SavedMemoryLoadsBack) {
    sim::VirtualDetector a;
    std::array<uint8_t, 128> block{};
    for (size_t i = 0; i < 128; ++i)
        block[i] = static_cast<uint8_t>(255 - i);
    a.setGasBlock(block);
    a.setEeprom(Bytes(2048, 0x11));
    // 13 bytes with FF inside them are kept exactly; 4096 is the size the 68 query reports after
    // loading.
    a.setDataFlash(hex("01 02 03 04 05 06 07 08 09 0A 0B FF 0C"), 4096);
    // A serial holding a newline and a life above the signed 32-bit range both must survive the
    // text file.
    a.setIdentity({2, 9, 12, 5, 4000000000u, "Z\n9"});
    const std::string path = (testsupport::freshTempDir() + "/mem.txt").toStdString();
    ASSERT_TRUE(a.saveMemory(path));

    sim::VirtualDetector b;
    std::string error;
    ASSERT_TRUE(b.loadMemory(path, &error)) << error;
    EXPECT_EQ(b.gasBlock(), block);
    EXPECT_EQ(b.unitBlock(), a.unitBlock());
    EXPECT_EQ(b.eventLog(), a.eventLog());
    EXPECT_EQ(b.eeprom(), a.eeprom());
    EXPECT_EQ(b.dataFlash(), hex("01 02 03 04 05 06 07 08 09 0A 0B FF 0C"));
    EXPECT_EQ(b.identity().serial, "Z\n9");
    EXPECT_EQ(b.identity().life, 4000000000u);

    ASSERT_TRUE(b.start());
    Port port(b.slavePath());
    // 4096 is 0x1000, sent low byte first as 00 10 00 00.
    EXPECT_EQ(port.exchange(sealed("68 00"), 6), sealed("68 00 10 00 00"));
}

TEST(VirtualDetectorMemory, DamagedFilesAreRejectedWholly) {
    const QString dir = testsupport::freshTempDir();
    // 3000 bytes of pattern with no text structure.
    std::string garbage(3000, '\0');
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 131) ^ 0xA5);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"binary junk", garbage},
        {"text before a section", "pid = 1\n"},
        {"unknown section", "[nonsense]\n"},
        {"bad hex", "[eeprom]\n00 11 2G\n"},
        {"odd digit", "[eeprom]\n001\n"},
        {"short unit block", "[unit]\n" + std::string(127, ' ') + "\n"},
        {"unit block of 127 bytes",
         [] {
             std::string s = "[unit]\n";
             for (int i = 0; i < 127; ++i)
                 s += "00 ";
             return s + "\n";
         }()},
        {"twice the same section", "[eeprom]\n00\n[eeprom]\n00\n"},
        {"value out of range", "[identity]\npid = 256\n"},
        {"serial too long", "[identity]\nserial = 12345678901\n"},
        {"broken reading", "[readings]\n0 = 1 2 3\n"},
        {"sound part, then damage",
         [] {
             std::string s = "[gas]\n";
             for (int i = 0; i < 128; ++i)
                 s += "AA ";
             return s + "\n[eeprom]\n00 zz\n";
         }()},
    };
    for (const auto& [name, content] : files) {
        SCOPED_TRACE(name);
        // Each file gets its own path, with spaces in its name replaced by underscores.
        const QString path = dir + "/" + QString::fromStdString(name).replace(' ', '_');
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content.data(), static_cast<qint64>(content.size()));
        f.close();
        // A fresh default detector each time; the memory is compared before and after, so a
        // refused file changes nothing, even when a sound gas section comes before the damage.
        sim::VirtualDetector det;
        const auto unitBefore = det.unitBlock();
        const auto gasBefore = det.gasBlock();
        const Bytes eepromBefore = det.eeprom();
        std::string error;
        EXPECT_FALSE(det.loadMemory(path.toStdString(), &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(det.unitBlock(), unitBefore);
        EXPECT_EQ(det.gasBlock(), gasBefore);
        EXPECT_EQ(det.eeprom(), eepromBefore);
    }
    sim::VirtualDetector det;
    std::string error;
    // A file that does not exist also fails with an error message.
    EXPECT_FALSE(det.loadMemory((dir + "/missing").toStdString(), &error));
    EXPECT_FALSE(error.empty());
}

} // namespace

// The write verification fault: the write is acknowledged, but one byte of the block is
// kept XOR the mask, only when the write covers it, and for as many writes as asked.
TEST_F(VirtualDetectorTest, WrongStoreKeepsOneByteOtherwise) {
    // Ten bytes; byte 1 is FA.
    const Bytes data = hex("00 FA 00 64 00 00 00 00 00 1E");
    auto writeGas = [&](const Bytes& bytes) {
        EXPECT_EQ(port->exchange(sealed("50 00"), 2), kAck);
        // The announce gives the exact length of the data frame that follows.
        EXPECT_EQ(port->exchange(sealed(Bytes{0x90, static_cast<uint8_t>(bytes.size())}), 2), kAck);
        EXPECT_EQ(port->exchange(sealed(cat(hex("91 00"), bytes)), 2), kAck);
    };
    // By the expectations below: byte 1 is kept XOR 0x03, for one write.
    det.setWrongStoreFault(sim::WrongStoreFault{true, 1, 0x03, 1});
    writeGas(data);
    auto expected = gas;
    std::copy(data.begin(), data.end(), expected.begin());
    expected[1] = 0xF9; // 0xFA ^ 0x03
    EXPECT_EQ(det.gasBlock(), expected);
    EXPECT_EQ(det.unitBlock(), unit); // the other block is not touched

    // Its one write is spent: the next one is stored as sent.
    writeGas(data);
    expected[1] = 0xFA;
    EXPECT_EQ(det.gasBlock(), expected);

    // A byte beyond the bytes written stays as it was.
    det.setWrongStoreFault(sim::WrongStoreFault{true, 20, 0x01, -1});
    writeGas(data);
    EXPECT_EQ(det.gasBlock(), expected);
    // Cleared, nothing is kept otherwise.
    det.setWrongStoreFault(std::nullopt);
    // Two bytes, 01 00, written over bytes 0 and 1 with no fault set.
    writeGas(hex("01 00"));
    expected[0] = 0x01;
    expected[1] = 0x00;
    EXPECT_EQ(det.gasBlock(), expected);
}

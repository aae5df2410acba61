// The start-up text: which texts the detector can hold, their 16 bytes, the text a unit
// block holds, its verified write on the wire, and the profile's logo key.
#include "DetectorPort.h"
#include "Profile.h"
#include "StartText.h"
#include "TestSupport.h"
#include "VirtualDetector.h"
#include "WriteVerify.h"

#include <cstring>
#include <gtest/gtest.h>

using testsupport::hex;
using testsupport::toHex;

namespace {

const QString kTooLong = QStringLiteral("ABCDEFGHIJKLMNOPQ"); // 17 characters

} // namespace

TEST(StartText, WhatTheDetectorCanHold) {
    struct Case {
        QString text;
        StartTextFault fault;
        std::string bytes; // the 16 bytes sent, when it is sound
    };
    const Case cases[] = {
        {QStringLiteral("ACME"), StartTextFault::None,
         "41 43 4D 45 00 00 00 00 00 00 00 00 00 00 00 00"},
        {QString(), StartTextFault::None, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {QStringLiteral("ABCDEFGHIJKLMNOP"), StartTextFault::None,
         "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50"},
        {QString::fromUtf8("Café ÿ ~"), StartTextFault::None,
         "43 61 66 E9 20 FF 20 7E 00 00 00 00 00 00 00 00"},
        {kTooLong, StartTextFault::TooLong, ""},
        {QString::fromUtf8("5 €"), StartTextFault::NotShown, ""}, // outside Latin-1
        {QString::fromUtf8("Ω"), StartTextFault::NotShown, ""},   // outside Latin-1
        {QStringLiteral("A\tB"), StartTextFault::NotShown, ""},   // a control character
        {QStringLiteral("A\x7F"), StartTextFault::NotShown, ""},  // DEL
        {QString(QChar(0x85)), StartTextFault::NotShown, ""},     // a C1 control
        {QString(QChar(0)) + QStringLiteral("A"), StartTextFault::NotShown, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(CheckStartText(c.text), c.fault);
        const std::optional<QByteArray> b = StartTextBytes(c.text);
        ASSERT_EQ(b.has_value(), c.fault == StartTextFault::None);
        if (b) {
            EXPECT_EQ(toHex({b->begin(), b->end()}), c.bytes);
        }
    }
}

TEST(StartText, TextOfAUnitBlockEndsAtTheFirstZero) {
    struct Case {
        std::string logo;
        QString text;
    };
    const Case cases[] = {
        {"4B 45 53 54 52 41 00 00 00 00 00 00 00 00 00 00", QStringLiteral("KESTRA")},
        {"41 00 42 00 00 00 00 00 00 00 00 00 00 00 00 00", QStringLiteral("A")},
        {"41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50", QStringLiteral("ABCDEFGHIJKLMNOP")},
        {"43 61 66 E9 00 00 00 00 00 00 00 00 00 00 00 00", QString::fromUtf8("Café")},
        {"00 41 42 43 00 00 00 00 00 00 00 00 00 00 00 00", QString()},
    };
    for (const Case& c : cases) {
        RSGDUnitCFG unit{};
        std::memset(&unit, 0x5A, sizeof unit); // the bytes around it play no part
        const auto logo = hex(c.logo);
        std::memcpy(unit.mLogo, logo.data(), 16);
        EXPECT_EQ(StartTextOf(unit), c.text) << c.logo;
    }
}

class StartTextWriteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Port.started);
        LastComPort = 0;
        ASSERT_EQ(Link.OpenUSB(LastComPort, 1.0f), 0);
        Port.det.clearFrames();
    }
    void TearDown() override { Link.ComClose(); }
    std::vector<std::string> Frames() const {
        std::vector<std::string> out;
        for (const auto& f : Port.det.frames())
            out.push_back(toHex(f));
        return out;
    }
    DetectorPort Port;
    TComSGD Link;
};

TEST_F(StartTextWriteTest, WrittenAsARawFrameAndReadBack) {
    const StartTextWrite w = WriteStartTextVerified(Link, *StartTextBytes(QStringLiteral("ACME")));
    EXPECT_EQ(w.status, 0);
    EXPECT_TRUE(w.writeAcknowledged);
    EXPECT_TRUE(w.readBackValid);
    // 72 00 and its checksum, the 16 bytes and theirs (worked out by the frame rule), then
    // the unit block read back.
    EXPECT_EQ(Frames(), (std::vector<std::string>{
                            "72 00 10", "41 43 4D 45 00 00 00 00 00 00 00 00 00 00 00 00 39",
                            "5F 00 2D", "80 00 82"}));
    const auto unit = Port.det.unitBlock();
    EXPECT_EQ(toHex({unit.begin() + 67, unit.begin() + 83}),
              "41 43 4D 45 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(StartTextOf(w.unit), QStringLiteral("ACME"));
}

TEST_F(StartTextWriteTest, MismatchAndFailures) {
    // The detector keeps one byte otherwise: the read-back tells.
    Port.det.setWrongStoreFault(sim::WrongStoreFault{false, 68, 0x01, 1});
    StartTextWrite w = WriteStartTextVerified(Link, *StartTextBytes(QStringLiteral("ACME")));
    EXPECT_EQ(w.status, kVerifyMismatch);
    EXPECT_TRUE(w.readBackValid);
    EXPECT_EQ(StartTextOf(w.unit), QStringLiteral("ABME"));

    // Refused: nothing more is sent.
    Port.det.clearFrames();
    Port.det.setFault(0x72, {sim::FaultKind::Refuse, 1, 0, {}});
    w = WriteStartTextVerified(Link, *StartTextBytes(QStringLiteral("ACME")));
    EXPECT_EQ(w.status, 176);
    EXPECT_FALSE(w.writeAcknowledged);
    EXPECT_EQ(Frames(), (std::vector<std::string>{"72 00 10"}));

    // Written, but the read-back gets no answer: what the detector holds is unknown.
    Port.det.setFault(0x80, {sim::FaultKind::Silence, 1, 0, {}});
    w = WriteStartTextVerified(Link, *StartTextBytes(QStringLiteral("ACME")));
    EXPECT_EQ(w.status, 162);
    EXPECT_TRUE(w.writeAcknowledged);
    EXPECT_FALSE(w.readBackValid);
}

TEST(StartTextProfile, LogoKey) {
    const QString dir = testsupport::freshTempDir();
    Profile p;
    QString error;
    ASSERT_TRUE(SetProfileValue(p, QStringLiteral("logo"), QString::fromUtf8("Café 24h"), error));
    EXPECT_EQ(p.logo, QString::fromUtf8("Café 24h"));
    for (const QString& bad : {kTooLong, QString::fromUtf8("5 €")}) {
        Profile q;
        EXPECT_FALSE(SetProfileValue(q, QStringLiteral("logo"), bad, error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("logo must"))) << error.toStdString();
        EXPECT_FALSE(q.logo.has_value());
    }
    // Saved and loaded back as it was, with the other keys.
    p.highAlarm = 20.0;
    const QString path = dir + QStringLiteral("/p.ini");
    ASSERT_TRUE(SaveProfile(path, p, error)) << error.toStdString();
    Profile back;
    ASSERT_TRUE(LoadProfile(path, back, error)) << error.toStdString();
    EXPECT_TRUE(back == p);
    // A file with a logo the detector cannot hold is refused as a whole.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[PROFILE]\nhighAlarm=20.0\nlogo=ABCDEFGHIJKLMNOPQ\n");
    f.close();
    Profile refused;
    EXPECT_FALSE(LoadProfile(path, refused, error));
    EXPECT_TRUE(error.contains(QStringLiteral("logo"))) << error.toStdString();
    EXPECT_TRUE(refused == Profile{});
}

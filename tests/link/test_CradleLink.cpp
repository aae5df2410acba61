// A link bound to one cradle: it opens that cradle's port and no other, whatever the
// remembered port says, and leaves the process's port state (LastComPort, USBPortList) as
// it was; a cradle whose device is not there is "no bridge" (255).
#include "DetectorOptions.h"
#include "DetectorPort.h"
#include "SGDComms.h"
#include "USBtoUART.h"

#include <gtest/gtest.h>

namespace {

class CradleLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(first.started);
        ASSERT_TRUE(second.start());
        secondPort = AddExtraPort(QString::fromStdString(second.slavePath()));
        ASSERT_NE(secondPort, 0);
    }
    void TearDown() override {
        link.ComClose();
        second.stop();
        LastComPort = 0;
    }

    DetectorPort first{detectorOptions("KS00000001")};
    sim::VirtualDetector second{detectorOptions("KS00000002")};
    uint8_t secondPort = 0;
    TComSGD link;
};

TEST_F(CradleLinkTest, OpensItsOwnCradleOnlyAndLeavesTheRememberedPortAlone) {
    link.BindCradle(QString::fromStdString(second.slavePath()));
    // The main window last used the first cradle; the process's list holds a marker.
    LastComPort = first.port;
    USBPortList = {200};
    ASSERT_EQ(link.OpenUSB(LastComPort, 2.0f), 0);
    RSGDIdenty id{};
    ASSERT_EQ(link.RequireIdenty(id), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(id.mSerial), 10), "KS00000002");
    link.CloseUSB(0);

    EXPECT_TRUE(first.det.frames().empty()) << "the remembered port was opened";
    EXPECT_FALSE(second.frames().empty());
    EXPECT_EQ(LastComPort.load(), first.port);
    EXPECT_EQ(USBPortList, std::vector<uint8_t>{200});
}

TEST_F(CradleLinkTest, AnUnboundLinkStillFollowsTheRememberedPort) {
    LastComPort = secondPort;
    ASSERT_EQ(link.OpenUSB(LastComPort, 2.0f), 0);
    link.CloseUSB(0);
    EXPECT_TRUE(first.det.frames().empty());
    EXPECT_FALSE(second.frames().empty());
    EXPECT_EQ(LastComPort.load(), secondPort);
}

TEST_F(CradleLinkTest, ACradleThatIsNotThereIsNoBridge) {
    struct Case {
        const char* name;
        std::function<QString()> device;
    };
    const Case cases[] = {
        {"a path that does not exist", [] { return QStringLiteral("/dev/no-such-cradle"); }},
        {"a cradle unplugged part-way",
         [this] {
             const QString path = QString::fromStdString(second.slavePath());
             second.stop(); // the pseudo-terminal closes with its detector
             return path;
         }},
        {"a bridge key that sysfs does not show", [] { return QString(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TComSGD bound;
        const QString device = c.device();
        bound.BindCradle(device, device.isEmpty() ? QStringLiteral("9-9.9:1.0") : QString());
        LastComPort = first.port;
        EXPECT_EQ(bound.OpenUSB(LastComPort, 0.5f), stNoBridge);
        EXPECT_FALSE(bound.RSCom.Enabled());
        EXPECT_TRUE(first.det.frames().empty());
        EXPECT_EQ(LastComPort.load(), first.port);
    }
}

} // namespace

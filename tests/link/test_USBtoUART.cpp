// Bridge discovery over a fake sysfs tree laid out as the kernel lays out USB serial ttys:
//   class/tty/ttyUSB0 -> ../../devices/.../1-1.2/1-1.2:1.0/ttyUSB0/tty/ttyUSB0
//   .../1-1.2:1.0/ttyUSB0/tty/ttyUSB0/device -> ../../../ttyUSB0   (the usb-serial port)
//   .../1-1.2:1.0/ttyUSB0/driver -> .../bus/usb-serial/drivers/cp210x
#include "TestSupport.h"
#include "USBtoUART.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using Ports = std::vector<uint8_t>;

class FakeSysfs {
  public:
    FakeSysfs() : root(testsupport::freshTempDir()) {
        QDir d(root);
        d.mkpath("class/tty");
        for (const char* drv : {"usb-serial/drivers/cp210x", "usb-serial/drivers/ftdi_sio",
                                "platform/drivers/serial8250"})
            d.mkpath(QStringLiteral("bus/") + drv);
    }

    // A USB serial tty on the interface `iface` of the USB device at `usbPath`
    // (e.g. "usb1/1-1/1-1.2"), served by the usb-serial driver `driver`.
    void addUsbSerial(const QString& usbPath, const QString& iface, const QString& tty,
                      const QString& driver = "cp210x") {
        const QString port =
            root + "/devices/pci0000:00/0000:00:14.0/" + usbPath + "/" + iface + "/" + tty;
        addTty(port, tty, root + "/bus/usb-serial/drivers/" + driver);
    }
    // A built-in UART: devices/platform/serial8250/tty/ttyS0.
    void addPlatformUart(const QString& tty) {
        addTty(root + "/devices/platform/serial8250", tty,
               root + "/bus/platform/drivers/serial8250");
    }
    // A virtual console: no device link at all.
    void addVirtual(const QString& tty) {
        const QString dir = root + "/devices/virtual/tty/" + tty;
        QDir().mkpath(dir);
        link(dir, root + "/class/tty/" + tty);
    }
    // The bridge is unplugged: its tty and usb-serial port disappear.
    void remove(const QString& tty) {
        const QString classLink = root + "/class/tty/" + tty;
        const QString ttyDir = QFileInfo(classLink).canonicalFilePath();
        QDir(QFileInfo(ttyDir + "/device").canonicalFilePath()).removeRecursively();
        QFile::remove(classLink);
    }

    const QString root;

  private:
    void addTty(const QString& deviceDir, const QString& tty, const QString& driverDir) {
        const QString ttyDir = deviceDir + "/tty/" + tty;
        ASSERT_TRUE(QDir().mkpath(ttyDir));
        link(driverDir, deviceDir + "/driver");
        link(deviceDir, ttyDir + "/device");
        link(ttyDir, root + "/class/tty/" + tty);
    }
    // A relative symbolic link, as sysfs makes them.
    static void link(const QString& target, const QString& linkPath) {
        const QString rel = QDir(QFileInfo(linkPath).path()).relativeFilePath(target);
        ASSERT_EQ(
            ::symlink(QFile::encodeName(rel).constData(), QFile::encodeName(linkPath).constData()),
            0)
            << linkPath.toStdString();
    }
};

class USBtoUARTTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetUSBPorts();
        SetSysfsRoot(sys.root);
    }
    void TearDown() override {
        ResetUSBPorts();
        SetSysfsRoot("/sys");
    }
    FakeSysfs sys;
};

} // namespace

TEST_F(USBtoUARTTest, FindsTheBridgesInPhysicalOrderAndNothingElse) {
    // Created in the "wrong" order on purpose: 1-1.10 first and as ttyUSB0.
    sys.addUsbSerial("usb1/1-1/1-1.10", "1-1.10:1.0", "ttyUSB0");
    sys.addUsbSerial("usb1/1-1/1-1.2", "1-1.2:1.0", "ttyUSB1");
    sys.addUsbSerial("usb1/1-1/1-1.3", "1-1.3:1.0", "ttyUSB2", "ftdi_sio");
    sys.addPlatformUart("ttyS0");
    sys.addVirtual("tty0");

    ASSERT_EQ(FindUSBPorts(), 0);
    EXPECT_EQ(USBPortList, (Ports{1, 2}));
    EXPECT_EQ(GetUSBComPort("1-1.2:1.0"), 1);
    EXPECT_EQ(GetUSBComPort("1-1.10:1.0"), 2);
    EXPECT_EQ(GetUSBComPort("1-1.3:1.0"), 0); // not a bridge
    EXPECT_EQ(GetUSBComPort("9-9:1.0"), 0);
    EXPECT_EQ(PortDevicePath(1), "/dev/ttyUSB1");
    EXPECT_EQ(PortDevicePath(2), "/dev/ttyUSB0");
    EXPECT_EQ(PortDevicePath(3), "");
    EXPECT_EQ(PortDevicePath(0), "");

    // Again: the same list, not a longer one.
    ASSERT_EQ(FindUSBPorts(), 0);
    EXPECT_EQ(USBPortList, (Ports{1, 2}));
}

TEST_F(USBtoUARTTest, NoBridgeGives255AndAnEmptyList) {
    EXPECT_EQ(FindUSBPorts(), 255);
    EXPECT_TRUE(USBPortList.empty());

    sys.addUsbSerial("usb1/1-1", "1-1:1.0", "ttyUSB0", "ftdi_sio");
    sys.addPlatformUart("ttyS0");
    sys.addVirtual("tty1");
    EXPECT_EQ(FindUSBPorts(), 255);
    EXPECT_TRUE(USBPortList.empty());
}

TEST_F(USBtoUARTTest, BridgeKeepsItsNumberAcrossReplug) {
    sys.addUsbSerial("usb1/1-1/1-1.2", "1-1.2:1.0", "ttyUSB0");
    sys.addUsbSerial("usb1/1-1/1-1.3", "1-1.3:1.0", "ttyUSB1");
    ASSERT_EQ(FindUSBPorts(), 0);
    ASSERT_EQ(USBPortList, (Ports{1, 2}));

    // Unplugged: the other keeps its number; the gone one opens nothing.
    sys.remove("ttyUSB0");
    ASSERT_EQ(FindUSBPorts(), 0);
    EXPECT_EQ(USBPortList, (Ports{2}));
    EXPECT_EQ(PortDevicePath(1), "");
    EXPECT_EQ(PortDevicePath(2), "/dev/ttyUSB1");
    EXPECT_EQ(GetUSBComPort("1-1.2:1.0"), 1);

    // Back in the same socket under another tty name: same number, new device.
    sys.addUsbSerial("usb1/1-1/1-1.2", "1-1.2:1.0", "ttyUSB3");
    ASSERT_EQ(FindUSBPorts(), 0);
    EXPECT_EQ(USBPortList, (Ports{1, 2}));
    EXPECT_EQ(PortDevicePath(1), "/dev/ttyUSB3");

    // A new bridge sorts first but takes the next free number.
    sys.addUsbSerial("usb1/1-1/1-1.1", "1-1.1:1.0", "ttyUSB0");
    ASSERT_EQ(FindUSBPorts(), 0);
    EXPECT_EQ(USBPortList, (Ports{3, 1, 2}));
    EXPECT_EQ(PortDevicePath(3), "/dev/ttyUSB0");

    // Every bridge gone: 255, and the numbers stay reserved for their bridges.
    for (const char* tty : {"ttyUSB0", "ttyUSB1", "ttyUSB3"})
        sys.remove(tty);
    EXPECT_EQ(FindUSBPorts(), 255);
    EXPECT_TRUE(USBPortList.empty());
    EXPECT_EQ(AddExtraPort("/dev/pts/4"), 4);
}

TEST_F(USBtoUARTTest, ExtraPortsFollowTheBridges) {
    const uint8_t a = AddExtraPort("/dev/pts/7");
    const uint8_t b = AddExtraPort("/dev/pts/3");
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(AddExtraPort("/dev/pts/7"), a);
    EXPECT_EQ(AddExtraPort(""), 0);

    ASSERT_EQ(FindUSBPorts(), 0); // extra ports alone are enough
    EXPECT_EQ(USBPortList, (Ports{a, b}));

    sys.addUsbSerial("usb2/2-4", "2-4:1.0", "ttyUSB0");
    ASSERT_EQ(FindUSBPorts(), 0);
    EXPECT_EQ(USBPortList, (Ports{3, a, b}));
    EXPECT_EQ(PortDevicePath(a), "/dev/pts/7");
    EXPECT_EQ(PortDevicePath(b), "/dev/pts/3");
    EXPECT_EQ(PortDevicePath(3), "/dev/ttyUSB0");
    EXPECT_EQ(GetUSBComPort("/dev/pts/7"), 0); // extra ports are not bridges

    ResetUSBPorts();
    EXPECT_TRUE(USBPortList.empty());
    EXPECT_EQ(PortDevicePath(a), "");
    EXPECT_EQ(AddExtraPort("/dev/pts/3"), 1);
}

TEST_F(USBtoUARTTest, UnreadableSysfsIsAnEnumerationFailure) {
    const QString fileAsClass = testsupport::freshTempDir();
    QDir(fileAsClass).mkpath("class");
    {
        QFile f(fileAsClass + "/class/tty");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    for (const QString& root : {sys.root + "/no-such-root", fileAsClass}) {
        SCOPED_TRACE(root.toStdString());
        ResetUSBPorts();
        SetSysfsRoot(root);
        EXPECT_EQ(FindUSBPorts(), kEnumerationFailed);
        EXPECT_NE(kEnumerationFailed, 255);
        EXPECT_TRUE(USBPortList.empty());

        // A port given by the user is still offered.
        const uint8_t extra = AddExtraPort("/dev/pts/9");
        EXPECT_EQ(FindUSBPorts(), 0);
        EXPECT_EQ(USBPortList, Ports{extra});
    }
}

TEST_F(USBtoUARTTest, UnreadableClassFolderForAnOrdinaryUser) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads a folder whatever its mode";
    sys.addUsbSerial("usb1/1-1", "1-1:1.0", "ttyUSB0");
    const QString classDir = sys.root + "/class/tty";
    ASSERT_TRUE(QFile::setPermissions(classDir, QFileDevice::Permissions()));
    EXPECT_EQ(FindUSBPorts(), kEnumerationFailed);
    QFile::setPermissions(classDir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The cradles of bench mode: each bridge once (by its physical key) and each extra port,
// found without touching the numbered list; a bridge replugged as another tty is found
// again by its key.
TEST_F(USBtoUARTTest, CradlesAreListedByPhysicalKeyWithoutNumberingThem) {
    sys.addUsbSerial("usb1/1-1/1-1.10", "1-1.10:1.0", "ttyUSB0");
    sys.addUsbSerial("usb1/1-1/1-1.2", "1-1.2:1.0", "ttyUSB1");
    AddExtraPort(QStringLiteral("/dev/pts/7"));
    USBPortList = {99};

    const std::vector<CradlePort> cradles = CradlePorts();
    ASSERT_EQ(cradles.size(), 3u);
    EXPECT_EQ(cradles[0].key, QStringLiteral("1-1.2:1.0"));
    EXPECT_EQ(cradles[0].device, QStringLiteral("/dev/ttyUSB1"));
    EXPECT_EQ(cradles[1].key, QStringLiteral("1-1.10:1.0"));
    EXPECT_EQ(cradles[1].device, QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(cradles[2].key, QString());
    EXPECT_EQ(cradles[2].device, QStringLiteral("/dev/pts/7"));
    EXPECT_EQ(USBPortList, Ports{99}); // the main window's list is not rebuilt

    sys.remove("ttyUSB1");
    EXPECT_EQ(BridgeDevicePath(QStringLiteral("1-1.2:1.0")), QString());
    sys.addUsbSerial("usb1/1-1/1-1.2", "1-1.2:1.0", "ttyUSB4");
    EXPECT_EQ(BridgeDevicePath(QStringLiteral("1-1.2:1.0")), QStringLiteral("/dev/ttyUSB4"));
}

#pragma once
// Finding the cradle's USB-to-UART bridges: the tty devices bound to the cp210x driver,
// read from sysfs. Each bridge keeps, for the life of the process, the port number it was
// first given, so the same number opens the same bridge each time. Ports given on the
// command line and the virtual detector join the list.
//
// A bridge is a tty under <root>/class/tty whose "device" (the usb-serial port below the
// USB interface) has a "driver" named cp210x; no vendor or product ID list is consulted.
// Its identity key is the name of that USB interface, e.g. "1-1.2:1.0": bus 1, hub ports
// 1.2, configuration 1, interface 0, which stays the same when the bridge is replugged into
// the same socket even if it comes back as another ttyUSBn. Bridges are listed in the
// natural order of their physical paths (1-1.2 before 1-1.10); each key gets a number the
// first time it is seen, from 1 up, shared with the extra ports and never reused. The
// device path of a bridge is "/dev/" + its tty name as found by the last discovery.

#include <QString>
#include <cstdint>
#include <vector>

// The port numbers found by the last discovery, in a stable order.
extern std::vector<uint8_t> USBPortList;

// Status of FindUSBPorts when <root>/class/tty cannot be read.
constexpr uint8_t kEnumerationFailed = 254;

// Rebuilds USBPortList: the bridges found, then the extra ports in the order added.
// 0 when the list is not empty, 255 when it is, kEnumerationFailed (254) when the
// enumeration itself fails and there is no extra port (a port given on the command line
// is still offered when sysfs cannot be read).
uint8_t FindUSBPorts();
// The port number of one bridge, keyed by its USB interface name ("1-1.2:1.0"); 0 when
// the key is not a bridge seen so far.
uint8_t GetUSBComPort(const QString& sPath);

// The device path that a port number opens; empty when the number is unknown or is a
// bridge that the last discovery did not find (its old ttyUSBn may now be another bridge).
QString PortDevicePath(uint8_t nPort);
// Adds a device (--port PATH, the virtual detector) to every discovery; returns its number,
// the same one for the same path, 0 for an empty path or when all 255 numbers are taken.
// An extra port is listed even when it is also a bridge's device.
uint8_t AddExtraPort(const QString& devicePath);
// Root of the sysfs tree to read ("/sys" unless a test sets a fake tree).
void SetSysfsRoot(const QString& root);
// The device paths of the cp210x ttys under <sysRoot>/class/tty in discovery order, without
// numbering them (the connection check); empty when there are none or sysfs cannot be read.
std::vector<QString> BridgeDevices(const QString& sysRoot);
// One cradle as bench mode lists it: a bridge (its physical key and its device now) or a
// device given by path (no key).
struct CradlePort {
    QString name;   // what the user sees: the bridge's key, or the path as given
    QString device; // the device path; for a bridge, as found now
    QString key;    // the bridge's USB interface ("1-1.2:1.0"); empty for a path
};
// Every cp210x bridge found now (in discovery order), then the extra ports; touches neither
// USBPortList nor the port numbers, so any thread may call it.
std::vector<CradlePort> CradlePorts();
// The device path of the bridge with this physical key as sysfs shows it now; empty when
// that bridge is not plugged in. Any thread may call it.
QString BridgeDevicePath(const QString& key);
// The extra ports in the order added.
std::vector<QString> ExtraPortPaths();
// Forgets every number and extra port (tests).
void ResetUSBPorts();

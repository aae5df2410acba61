#pragma once
// Finding the cradle's USB-to-UART bridges: the tty devices bound to the cp210x driver,
// read from sysfs. Each bridge keeps, for the life of the process, the port number it was
// first given, so the same number opens the same bridge each time. Ports given on the
// command line and the virtual detector join the list.

#include <QString>
#include <cstdint>
#include <vector>

// The port numbers found by the last discovery, in a stable order.
extern std::vector<uint8_t> USBPortList;

// Rebuilds USBPortList: 0 when at least one port was found, 255 when none, another
// non-zero status when the enumeration itself fails (sysfs unreadable).
uint8_t FindUSBPorts();
// The port number of one bridge, keyed by its USB physical path and interface; 0 when
// the key is not a bridge seen so far.
uint8_t GetUSBComPort(const QString& sPath);

// The device path that a port number opens; empty when the number is unknown.
QString PortDevicePath(uint8_t nPort);
// Adds a device (--port PATH, the virtual detector) to every discovery; returns its number.
uint8_t AddExtraPort(const QString& devicePath);
// Root of the sysfs tree to read ("/sys" unless a test sets a fake tree).
void SetSysfsRoot(const QString& root);
// Forgets every number and extra port (tests).
void ResetUSBPorts();

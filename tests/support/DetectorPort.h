#pragma once
// A virtual detector on a pseudo-terminal as the only port the link can find: the bridge
// discovery reads an empty sysfs tree, so no real cradle takes part in a test.

#include "TestSupport.h"
#include "USBtoUART.h"
#include "VirtualDetector.h"

#include <QDir>

struct DetectorPort {
    explicit DetectorPort(sim::Options options = {}) : det(std::move(options)) {
        ResetUSBPorts();
        const QString root = testsupport::freshTempDir();
        QDir(root).mkpath(QStringLiteral("class/tty"));
        SetSysfsRoot(root);
        started = det.start();
        port = AddExtraPort(QString::fromStdString(det.slavePath()));
    }
    ~DetectorPort() {
        det.stop();
        ResetUSBPorts();
    }
    sim::VirtualDetector det;
    uint8_t port = 0;
    bool started = false;
};

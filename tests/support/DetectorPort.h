#pragma once
// A virtual detector on a pseudo-terminal as the only port the link can find: the bridge
// discovery reads an empty sysfs tree, so no real cradle takes part in a test.

#include "TestSupport.h"
#include "USBtoUART.h"
#include "VirtualDetector.h"

#include <QDir>
#include <string>
#include <vector>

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

// The frames a detector received as hex texts, with the repeated handshake requests of one
// connection folded into one (their number depends on how fast the detector answered).
inline std::vector<std::string> foldedFrames(const sim::VirtualDetector& det) {
    std::vector<std::string> out;
    for (const auto& f : det.frames()) {
        const std::string h = testsupport::toHex(f);
        if (h == "E2 95" && !out.empty() && out.back() == h) continue;
        out.push_back(h);
    }
    return out;
}

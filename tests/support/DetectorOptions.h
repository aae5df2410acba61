#pragma once
// A virtual detector's options with a given serial number and product code, the rest as the
// detector starts by default.

#include "VirtualDetector.h"

#include <cstdint>
#include <string>

inline sim::Options detectorOptions(const std::string& serial, uint8_t pid = 1) {
    sim::Options o;
    o.identity.serial = serial;
    o.identity.pid = pid;
    return o;
}

#pragma once
// Numbers written into a detector's memory blocks as the detector keeps them: most
// significant byte first. For building blocks in tests and benchmarks.

#include <QByteArray>
#include <cstdint>

inline void put32(QByteArray& b, int at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
}

inline void put16(QByteArray& b, int at, uint16_t v) {
    b[at] = char(v >> 8);
    b[at + 1] = char(v & 0xFF);
}

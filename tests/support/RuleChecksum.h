#pragma once
// The frame checksum written out from the protocol's rule, for expected frames in tests:
// a test that took its expected checksum from the link's own function would pass with a
// wrong one. All arithmetic on 8-bit values.
//   one byte:  bits 2-5 moved up to 4-7, bits 6-7 down to 2-3, bits 0-1 kept; plus 7;
//   two bytes: (b0 XOR 3A) + (b1 XOR C8);
//   otherwise: XOR of the bytes rotated right by n mod 4 places (5 for a multiple of 4),
//              then XOR 69.

#include <cstdint>
#include <vector>

namespace testsupport {

inline uint8_t ruleChecksum(const std::vector<uint8_t>& b) {
    if (b.size() == 1) {
        const uint8_t v = b[0];
        const uint8_t moved =
            static_cast<uint8_t>(((v & 0x3C) << 2) | ((v & 0xC0) >> 4) | (v & 0x03));
        return static_cast<uint8_t>(moved + 7);
    }
    if (b.size() == 2) return static_cast<uint8_t>((b[0] ^ 0x3A) + (b[1] ^ 0xC8));
    uint8_t x = 0;
    for (uint8_t v : b)
        x ^= v;
    const int r = b.size() % 4 == 0 ? 5 : static_cast<int>(b.size() % 4);
    x = static_cast<uint8_t>((x >> r) | (x << (8 - r)));
    return static_cast<uint8_t>(x ^ 0x69);
}

} // namespace testsupport

#pragma once
// A serial port without a device, for driving the link's transaction engine from a fuzz
// input. FakePort.cpp defines the members of TCustomComm (CommInt.h) in place of
// src/link/CommInt.cpp, so the link's own code runs unchanged against a scripted line:
// - Open always succeeds, Close releases, Enabled tells which;
// - Write records the bytes; the reply becomes readable only after a write (a reply to a
//   request), so the purge before the write never loses it;
// - Read hands out the reply in pieces of at most `piece` bytes (0: as much as asked);
//   when the reply is used up and `hangUp` is set, Read and Write raise as an unplugged
//   cradle does;
// - WaitReadable returns at once while bytes are left, else sleeps the time asked, as a
//   silent line does.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

struct FakeLine {
    std::vector<uint8_t> reply;   // what the detector answers to the next write
    size_t piece = 0;             // largest piece one Read hands out; 0 for no limit
    bool hangUp = false;          // the line fails once the reply is used up
    std::vector<uint8_t> written; // every byte written since the last reset
    size_t delivered = 0;         // bytes of the reply already read
    bool answered = false;        // a write happened, so the reply is on its way
    int opens = 0;                // successful opens
};

// The one scripted line behind every TComm of the process.
FakeLine& fakeLine();

} // namespace fuzz

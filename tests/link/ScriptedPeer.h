#pragma once
// A peer on a pseudo-terminal of the test's own that answers one request with scripted
// bytes, for replies a detector would never send on its own.

#include <chrono>
#include <gtest/gtest.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A peer on a pty of the test's own, which answers with a scripted split reply.
class ScriptedPeer {
  public:
    ScriptedPeer() {
        int slave = -1;
        char name[128];
        EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        keep = slave;
        path = name;
    }
    ~ScriptedPeer() {
        if (worker.joinable()) worker.join();
        close(master);
        close(keep);
    }
    // After `requestLength` bytes arrive, writes part1, pauses `pauseMs`, writes part2.
    void answer(size_t requestLength, std::vector<uint8_t> part1, std::vector<uint8_t> part2,
                int pauseMs = 5) {
        if (worker.joinable()) worker.join();
        worker = std::thread([=, this] {
            std::vector<uint8_t> got;
            uint8_t buf[64];
            while (got.size() < requestLength) {
                const ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0) return;
                got.insert(got.end(), buf, buf + n);
            }
            if (!part1.empty()) (void)!write(master, part1.data(), part1.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            if (!part2.empty()) (void)!write(master, part2.data(), part2.size());
        });
    }
    int master = -1, keep = -1;
    std::string path;
    std::thread worker;
};

#!/usr/bin/env python3
"""Writes the event memory fixtures and the reports expected from them.

An independent reading of the report rules, used to check the tool's writer byte for byte.
Run it from this folder; it rewrites the .bin and .csv files beside it."""
import datetime
import struct

NOW = datetime.datetime(2024, 1, 31, 23, 59, 59)   # the tests pin "now" and TZ=UTC
COUNTER = 1_000_000                                # identity's life counter
LIMIT, LIMIT_ONOFF = 64_368_000, 2_147_483_633

# The configuration the tests build (see test_EventReport.cpp).
SERIAL, FW, USERID = "KS00000042", 23, "AB-1"
LIFE, ALARM_COUNT, ALARM_TIME = 40_000_000, 3, 3725
TOTAL_ALARM_COUNT, TOTAL_ALARM_TIME, TEST_COUNT = 12, 90_000, 7


def entry(start, duration, reading, alarm, option):
    return struct.pack(">IIhBB", start, duration, reading, alarm, option)


def memory(entries, filler):
    """Three pages of ten entries; the 8 bytes after each page's entries get `filler`."""
    assert len(entries) == 30
    out = b""
    for p in range(3):
        out += b"".join(entries[p * 10:(p + 1) * 10]) + filler
    assert len(out) == 384
    return out


# Thirty valid entries; the unused page tails hold what would pass for a valid entry.
full = [entry(2_000_000 + i * 10_000, 60 + i, i * 7 - 20, (i % 4) * 4, i % 2) for i in range(30)]
full_mem = memory(full, entry(3_000_000, 99, 1, 8, 1)[:8])

mixed = [
    entry(0, 100, 10, 4, 0),                 # start 0: empty
    entry(1_500_000, 0, 10, 4, 0),           # duration 0: empty
    entry(LIMIT, 100, 10, 4, 0),             # not a stamp on a normal detector
    entry(LIMIT - 1, 30, 0x7FFF, 0x0C, 1),   # oldest possible, over range, LOW HIGH
    entry(500 + COUNTER, 750, -5, 0x00, 0),  # -0.5, no alarm text
    entry(900 + COUNTER, 3725, 1234, 0x08, 255),
    entry(700 + COUNTER, 90_000, 255, 0x04, 0),
    entry(999_999, 59, 7, 0x0C, 0),          # newer than the counter: wraps far back
    entry(0xFFFFFFFF, 5, 1, 4, 0),           # erased
    entry(2_147_483_632, 10, 3, 8, 0),       # valid only on an ON/OFF model
] + [entry(0, 0, 0, 0, 0)] * 20
mixed_mem = memory(mixed, b"\xff" * 8)


def split_life(s):
    if s > 2_628_000:
        months = min((s + 86_399) // 2_628_000, 24)
        if months * 2_628_000 >= s:
            return months, 0
        return months, min((s - months * 2_628_000) // 86_400 + 1, 30)
    if s > 86_400:
        return 0, s // 86_400 + 1
    return 0, 1


def fmt_life(s):
    m, d = split_life(s)
    return f"{m} H1 {d} H2" if m > 0 else f"{d} H2"


def fmt_duration(s):
    if s >= 2 ** 31:
        s = 0
    if s <= 0:
        return "0:00:00"
    return f"{s // 3600}:{s % 3600 // 60:02d}:{s % 60:02d}"


def tenths(v, point):
    sign = "-" if v < 0 else ""
    a = abs(v)
    return f"{sign}{a // 10}{'.' if point else ','}{a % 10}"


def report(mem, point, factory, onoff):
    S = "," if point else ";"
    limit = LIMIT_ONOFF if onoff else LIMIT
    events = []
    for p in range(3):
        for e in range(10):
            start, dur, reading, alarm, option = struct.unpack_from(">IIhBB", mem, p * 128 + e * 12)
            if start < limit and start != 0 and dur != 0:
                events.append((start, dur, reading, alarm, option))
    for i in range(len(events) - 1):
        for j in range(i + 1, len(events)):
            if events[i][0] < events[j][0]:
                events[i], events[j] = events[j], events[i]
    lines = ["SEP=" + S, "*" * 71, "H307" + S + "VELMORA nolva SG", "H308" + S + "H322",
             "H204" + S + SERIAL, "H203" + S + f"{FW // 10}.{FW % 10}", "H211" + S + USERID,
             "H205" + S + ("---" if onoff else fmt_life(LIFE)),
             "H310" + S + str(ALARM_COUNT), "H311" + S + fmt_duration(ALARM_TIME)]
    if factory:
        lines += ["H328" + S + str(TOTAL_ALARM_COUNT), "H329" + S + fmt_duration(TOTAL_ALARM_TIME)]
    lines += ["H312" + S + str(TEST_COUNT), "*" * 71, S.join(["H47", "H10", "H48", "H49", "H313", "H11"])]
    for start, dur, reading, alarm, option in events:
        elapsed = (start - COUNTER) % 2 ** 32
        t = NOW - datetime.timedelta(seconds=elapsed)
        row = t.strftime("%Y-%m-%d") + S + t.strftime("%H:%M:%S") + S
        row += ("YES" if option else "NO") + S + fmt_duration(dur) + S
        row += ("O.L." if reading == 32767 else tenths(reading, point)) + S
        row += ("LOW " if alarm & 4 else "") + ("HIGH " if alarm & 8 else "")
        lines.append(row)
    return "".join(l + "\r\n" for l in lines).encode("ascii")


open("full.bin", "wb").write(full_mem)
open("mixed.bin", "wb").write(mixed_mem)
for name, mem, point, factory, onoff in [
    ("full_point_user", full_mem, True, False, False),
    ("mixed_point_user", mixed_mem, True, False, False),
    ("mixed_comma_user", mixed_mem, False, False, False),
    ("mixed_point_factory", mixed_mem, True, True, False),
    ("mixed_comma_onoff_factory", mixed_mem, False, True, True),
]:
    open(name + ".csv", "wb").write(report(mem, point, factory, onoff))

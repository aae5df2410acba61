#!/usr/bin/env python3
"""Writes known.txt: frame checksums worked out from the protocol's description, bit by
bit as strings, without any of the tool's code. One case a line: the bytes in hexadecimal,
"->", the checksum. The cases make every rotation show: for each length class (n mod 4) the
exclusive-or of the bytes is a value whose rotations by 0..7 all differ."""


def bits(b):
    return format(b, "08b")  # bit 7 first


def checksum(data):
    n = len(data)
    if n == 1:
        s = bits(data[0])  # s[0] is bit 7
        b7, b6, b5, b4, b3, b2, b1, b0 = s
        moved = int(b5 + b4 + b3 + b2 + b7 + b6 + b1 + b0, 2)
        return (moved + 7) % 256
    if n == 2:
        return ((data[0] ^ 0x3A) + (data[1] ^ 0xC8)) % 256
    x = 0
    for b in data:
        x ^= b
    right = {1: 1, 2: 2, 3: 3, 0: 5}[n % 4]
    s = bits(x)
    s = s[-right:] + s[:-right]  # rotate right within 8 bits
    return int(s, 2) ^ 0x69


def cases():
    out = []
    # one byte: every bit on its own, so a moved bit lands in the wrong place visibly
    for bit in range(8):
        out.append([1 << bit])
    out += [[0xE2], [0xEA], [0xEB], [0x00], [0x81], [0x3C], [0xC3]]
    # two bytes
    out += [[0xA0, 0x00], [0x80, 0x00], [0x90, 0x08], [0xE3, 0x00], [0x00, 0x00],
            [0xFF, 0xFF], [0x3A, 0xC8], [0x01, 0x80]]
    # the others: single bits and lopsided patterns in each length class
    for n in (3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 130):
        for x in (0x01, 0x80, 0x0B, 0xD4):
            out.append([x] + [0] * (n - 1))
        out.append([(i * 37 + 11) % 256 for i in range(n)])
    out.append([])
    return out


with open("known.txt", "w") as f:
    f.write("# bytes -> frame checksum; written by make_known.py\n")
    for c in cases():
        f.write("%s -> %02X\n" % (" ".join("%02X" % b for b in c), checksum(c)))

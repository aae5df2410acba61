#!/usr/bin/env python3
"""Reference CRC-16/XMODEM values for the firmware image tests, computed independently of
the tool with the standard library (binascii.crc_hqx is CRC-16/XMODEM when started at 0).

The bodies are the bytes 128 to 32767 of the test images, built as the tests build them:
  pattern: byte i of the image (i = 128 .. 32767) is (i * 31 + (i >> 7)) & 0xFF
  zeros:   32640 bytes 0x00
  ones:    32640 bytes 0xFF
Run it to print the values the tests hold as literals."""
import binascii

body = {
    "check": b"123456789",
    "pattern": bytes((i * 31 + (i >> 7)) & 0xFF for i in range(128, 32768)),
    "zeros": bytes(32640),
    "ones": b"\xff" * 32640,
}
for name, data in body.items():
    print(f"{name}: 0x{binascii.crc_hqx(data, 0):04X}")

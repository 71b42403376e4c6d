#!/usr/bin/python3
"""Writes a Matroska file whose every block holds two MPEG audio frames of the raw stream given.

The Matroska reader hands each block to the decoder as one packet, so the decoder yields two
frames for one packet. Usage: mp2_pairs.py in.mp2 out.mka
"""
import struct
import sys

BITRATES = [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384]  # MPEG-1 layer II, kbit/s
RATES = [44100, 48000, 32000]


def frames(data):
    i = 0
    while i + 4 <= len(data):
        h = struct.unpack(">I", data[i:i + 4])[0]
        if h >> 21 != 0x7FF:
            raise SystemExit("no frame header at %d" % i)
        bitrate = BITRATES[(h >> 12) & 15] * 1000
        rate = RATES[(h >> 10) & 3]
        size = 144 * bitrate // rate + ((h >> 9) & 1)
        yield data[i:i + size], rate, 1 if (h >> 6) & 3 == 3 else 2
        i += size


def vint(n):
    return b"\x01" + n.to_bytes(7, "big")


def element(eid, payload):
    return eid + vint(len(payload)) + payload


def uint(eid, v):
    return element(eid, v.to_bytes(4, "big"))


def main(source, target):
    parts = list(frames(open(source, "rb").read()))
    rate, channels = parts[0][1], parts[0][2]
    header = element(b"\x1a\x45\xdf\xa3", uint(b"\x42\x86", 1) + uint(b"\x42\xf7", 1) + uint(b"\x42\xf2", 4) +
                     uint(b"\x42\xf3", 8) + element(b"\x42\x82", b"matroska") + uint(b"\x42\x87", 2) +
                     uint(b"\x42\x85", 2))
    info = element(b"\x15\x49\xa9\x66", uint(b"\x2a\xd7\xb1", 1000000) + element(b"\x4d\x80", b"mp2_pairs") +
                   element(b"\x57\x41", b"mp2_pairs"))
    audio = element(b"\xe1", element(b"\xb5", struct.pack(">d", float(rate))) + uint(b"\x9f", channels))
    track = element(b"\xae", uint(b"\xd7", 1) + uint(b"\x73\xc5", 1) + uint(b"\x83", 2) +
                    element(b"\x86", b"A_MPEG/L2") + audio)
    tracks = element(b"\x16\x54\xae\x6b", track)
    blocks = b""
    for i in range(0, len(parts) - 1, 2):
        ms = i * 1152 * 1000 // rate
        blocks += element(b"\xa3", b"\x81" + struct.pack(">hB", ms, 0x80) + parts[i][0] + parts[i + 1][0])
    cluster = element(b"\x1f\x43\xb6\x75", uint(b"\xe7", 0) + blocks)
    open(target, "wb").write(header + element(b"\x18\x53\x80\x67", info + tracks + cluster))


main(sys.argv[1], sys.argv[2])

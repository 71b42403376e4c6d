#!/usr/bin/python3
"""Makes the ZIP reader fixtures. Run from anywhere; writes beside this script.

Archives of everyday shape come from Python's zipfile module; the ones zipfile will not write
(zip64 records on a small archive, wrong CRCs, hostile names, links, lying sizes) come from the
small writer below, which lays out local headers, data, central headers and end records by hand.

The contents are fixed texts that the tests know too:
  STORED   = b"stored entry\\n"
  DEFLATED = b"deflated entry " * 400
  NESTED   = b"nested\\n"
  UTF8     = "Grüße, 日本\\n" in UTF-8
"""
import io
import os
import struct
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DATE = (2021, 6, 15, 12, 30, 44)

STORED = b"stored entry\n"
DEFLATED = b"deflated entry " * 400
NESTED = b"nested\n"
UTF8 = "Grüße, 日本\n".encode("utf-8")
UTF8_NAME = "bilder/Grüße_日本.txt"
COMMENT = b"C" * 100
STUB = b"MZ" + b"\x90" * 998  # stands for the program an archive is appended to


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def info(name, mode=0o100644, method=zipfile.ZIP_DEFLATED):
    zi = zipfile.ZipInfo(name, DATE)
    zi.create_system = 3
    zi.external_attr = mode << 16
    zi.compress_type = method
    return zi


def everyday(target, comment=b"", mode="w"):
    with zipfile.ZipFile(target, mode) as z:
        z.writestr(info("stored.txt", method=zipfile.ZIP_STORED), STORED)
        z.writestr(info("deflated.txt"), DEFLATED)
        folder = info("docs/", mode=0o40755, method=zipfile.ZIP_STORED)
        folder.external_attr |= 0x10
        z.writestr(folder, b"")
        z.writestr(info("docs/deep/nested.txt"), NESTED)
        z.writestr(info(UTF8_NAME), UTF8)
        z.writestr(info("readonly.txt", mode=0o100444), STORED)
        z.writestr(info("empty.txt", method=zipfile.ZIP_STORED), b"")
        z.writestr(info("sub\\inner.txt"), NESTED)
        z.comment = comment


# ---- the hand writer --------------------------------------------------------------------------

def dos_stamp(t):
    year, month, day, hour, minute, second = t
    return ((year - 1980) << 9 | month << 5 | day), (hour << 11 | minute << 5 | second // 2)


class Entry:
    def __init__(self, name, data, method=8, mode=0o100644, host=3, flags=0, crc=None, size=None,
                 csize=None, zip64=False, offset=None, attributes=None):
        self.name = name.encode("utf-8") if isinstance(name, str) else name
        self.data = data
        self.method = method
        self.payload = zlib.compress(data)[2:-4] if method == 8 else data
        self.host = host
        self.attributes = (mode << 16) if attributes is None else attributes
        self.flags = flags | 0x800
        self.crc = zlib.crc32(data) if crc is None else crc
        self.size = len(data) if size is None else size
        self.csize = len(self.payload) if csize is None else csize
        self.zip64 = zip64
        self.offset = offset


def build(entries, prefix=b"", zip64_end=False, count=None, here=None, end_offset=None, comment=b""):
    out = bytearray(prefix)
    central = bytearray()
    date, time = dos_stamp(DATE)
    for e in entries:
        offset = len(out) if e.offset is None else e.offset
        # A zip64 block holds only the values whose 32-bit fields are marked, in a fixed order;
        # the local one both sizes or none.
        fields = {"size", "csize", "offset"} if e.zip64 is True else set(e.zip64 or ())
        size32 = 0xFFFFFFFF if "size" in fields else e.size
        csize32 = 0xFFFFFFFF if "csize" in fields else e.csize
        offset32 = 0xFFFFFFFF if "offset" in fields else offset
        values = [v for k, v in (("size", e.size), ("csize", e.csize), ("offset", offset)) if k in fields]
        central_extra = struct.pack("<HH", 1, 8 * len(values)) + b"".join(struct.pack("<Q", v) for v in values)
        central_extra = central_extra if values else b""
        local_extra, local_size32, local_csize32 = b"", e.size, e.csize
        if fields & {"size", "csize"}:
            local_extra = struct.pack("<HHQQ", 1, 16, e.size, e.csize)
            local_size32 = local_csize32 = 0xFFFFFFFF
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, e.flags, e.method, time, date, e.crc, local_csize32,
                           local_size32, len(e.name), len(local_extra)) + e.name + local_extra + e.payload
        central += struct.pack("<IBBHHHHHIIIHHHHHII", 0x02014B50, 63, e.host, 45, e.flags, e.method, time,
                               date, e.crc, csize32, size32, len(e.name), len(central_extra), 0, 0, 0,
                               e.attributes, offset32) + e.name + central_extra
    n = len(entries) if count is None else count
    h = n if here is None else here
    cd_offset = len(out) if end_offset is None else end_offset
    cd_size = len(central)
    out += central
    if zip64_end:
        record_at = len(out)
        out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, h, n, cd_size, cd_offset)
        out += struct.pack("<IIQI", 0x07064B50, 0, record_at, 1)
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, len(comment))
    else:
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, h, n, cd_size, cd_offset & 0xFFFFFFFF, len(comment))
    return bytes(out + comment)


def main():
    buf = io.BytesIO()
    everyday(buf, COMMENT)
    write("everyday.zip", buf.getvalue())

    # A program with the archive appended by zipfile itself, which counts offsets from the
    # file's start; and the same archive merely concatenated, whose offsets miss by the stub.
    buf = io.BytesIO(STUB)
    buf.seek(0, io.SEEK_END)
    everyday(buf, mode="a")
    write("stub_adjusted.zip", buf.getvalue())
    plain = io.BytesIO()
    everyday(plain)
    write("stub_concatenated.zip", STUB + plain.getvalue())

    write("no_entries.zip", build([]))

    # Written to a stream that cannot seek: sizes and CRCs follow the data (flag bit 3), and the
    # local headers hold zeros.
    class Unseekable(io.RawIOBase):
        def __init__(self):
            self.data = bytearray()
        def writable(self):
            return True
        def write(self, b):
            self.data += b
            return len(b)
    sink = Unseekable()
    with zipfile.ZipFile(sink, "w") as z:
        with z.open(info("streamed_stored.txt", method=zipfile.ZIP_STORED), "w") as f:
            f.write(STORED)
        with z.open(info("streamed_deflated.txt"), "w") as f:
            f.write(DEFLATED)
    write("data_descriptor.zip", bytes(sink.data))

    # zip64 fields on every entry and the zip64 end records, behind a stub.
    write("zip64.zip", build([Entry("stored.txt", STORED, method=0, zip64=True),
                              Entry("deflated.txt", DEFLATED, zip64=True)],
                             prefix=STUB, zip64_end=True))
    # Small sizes in their 32-bit fields and only the header positions in zip64 blocks.
    write("zip64_offsets_only.zip", build([Entry("stored.txt", STORED, method=0, zip64={"offset"}),
                                           Entry("deflated.txt", DEFLATED, zip64={"offset"})],
                                          zip64_end=True))

    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr(info("bzip2.txt", method=zipfile.ZIP_BZIP2), STORED)
    write("unsupported_method.zip", buf.getvalue())

    write("bad_crc_stored.zip", build([Entry("stored.txt", STORED, method=0, crc=0x12345678)]))
    write("bad_crc_deflated.zip", build([Entry("deflated.txt", DEFLATED, crc=0x12345678)]))
    write("encrypted.zip", build([Entry("secret.txt", STORED, method=0, flags=1)]))

    # Hostile names; each archive first holds a harmless entry.
    unsafe = {
        "unsafe_parent.zip": "../evil.txt",
        "unsafe_inner_parent.zip": "safe/../../evil.txt",
        "unsafe_backslash_parent.zip": "..\\evil.txt",
        "unsafe_absolute.zip": "/tmp/evil.txt",
        "unsafe_absolute_backslash.zip": "\\evil.txt",
        "unsafe_drive.zip": "C:/evil.txt",
        "unsafe_drive_relative.zip": "C:evil.txt",
        "unsafe_share.zip": "\\\\server\\share\\evil.txt",
    }
    for file, name in unsafe.items():
        write(file, build([Entry("first.txt", STORED, method=0), Entry(name, STORED, method=0)]))

    # A link that points out of the folder, an entry written through the link's name, and a
    # plain file after them.
    write("symlink.zip", build([Entry("link", b"../../outside", method=0, mode=0o120777),
                                Entry("link/through.txt", STORED, method=0),
                                Entry("after.txt", STORED, method=0)]))

    # Made on a Darwin host, whose modes sit in the high bits as a Unix host's do.
    write("darwin_host.zip", build([Entry("link", b"../../outside", method=0, mode=0o120777, host=19),
                                    Entry("locked.txt", STORED, method=0, mode=0o100444, host=19)]))

    # Sizes and counts that do not hold.
    write("states_4gb.zip", build([Entry("big.bin", DEFLATED, size=0xFFFFFFF0)]))
    bomb = b"\0" * (8 << 20)
    write("understated_size.zip", build([Entry("bomb.bin", bomb, size=100, crc=zlib.crc32(bomb[:100]))]))
    write("overstated_stored.zip", build([Entry("short.txt", STORED, method=0, csize=0x7FFFFFF0)]))
    write("offset_beyond_int64.zip", build([Entry("far.txt", STORED, method=0, zip64=True,
                                                  offset=0xFFFFFFFFFFFFFF00)], zip64_end=True))
    write("offset_beyond_file.zip", build([Entry("far.txt", STORED, method=0, offset=0x7FFFFFF0)]))
    write("count_too_high.zip", build([Entry("one.txt", STORED, method=0)], count=1000))
    write("split_disks.zip", build([Entry("one.txt", STORED, method=0)], count=2, here=1))
    everyday_bytes = open(os.path.join(HERE, "everyday.zip"), "rb").read()
    cd_at = struct.unpack("<I", everyday_bytes[-len(COMMENT) - 6:-len(COMMENT) - 2])[0]
    write("truncated_directory.zip", everyday_bytes[:cd_at + 60])


if __name__ == "__main__":
    main()

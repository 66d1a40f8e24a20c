"""Archives written by hand, for what no archiver of this machine writes (RAR)."""
import struct
import zlib

# 2024-01-02 03:04:06 as a DOS date and time.
DOS_TIME = ((2024 - 1980) << 25) | (1 << 21) | (2 << 16) | (3 << 11) | (4 << 5) | 3


def rar(entries, volume=False, dos_time=DOS_TIME):
    """A RAR 4 archive of stored entries, from the block layout libarchive's reader documents: a marker, a main
    header (flag 1: volume), file headers each followed by its data, an end block. A header begins with the
    low 16 bits of the CRC-32 of the header from its type byte on. Entries: (name, data, claimed size or None,
    mode); each is stamped `dos_time`."""
    def block(kind, flags, rest):
        body = struct.pack("<BHH", kind, flags, 7 + len(rest)) + rest
        return struct.pack("<H", zlib.crc32(body) & 0xFFFF) + body

    out = b"Rar!\x1a\x07\x00" + block(0x73, 1 if volume else 0, b"\0" * 6)
    for name, data, claimed, mode in entries:
        size = len(data) if claimed is None else claimed
        large = size > 0xFFFFFFFF
        rest = struct.pack("<IIBIIBBHI", len(data), size & 0xFFFFFFFF, 3, zlib.crc32(data), dos_time, 20, 0x30,
                           len(name), mode)
        if large:
            rest += struct.pack("<II", 0, size >> 32)
        out += block(0x74, 0x8000 | (0x100 if large else 0), rest + name) + data
    return out + block(0x7B, 0x4000, b"")

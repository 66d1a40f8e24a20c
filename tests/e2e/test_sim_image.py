"""The simulated game's image looks to the function locator as the real game's
does: the two name strings in .rdata, and two functions, each preceded by int3
filler, that load the string's address with a RIP-relative LEA."""
import struct

import pytest

from harness import BIN

NAMES = [b"File::CompressedCreate", b"tb::LowLevelFileApi::IsRegularFile"]


def sections(image: bytes):
    nt = struct.unpack_from("<i", image, 0x3C)[0]
    count = struct.unpack_from("<H", image, nt + 6)[0]
    optional = struct.unpack_from("<H", image, nt + 20)[0]
    table = nt + 24 + optional
    for i in range(count):
        entry = table + 40 * i
        name = image[entry : entry + 8].rstrip(b"\0")
        vsize, rva, raw_size, raw_ptr = struct.unpack_from("<IIII", image, entry + 8)
        yield name, rva, image[raw_ptr : raw_ptr + raw_size]


@pytest.mark.parametrize("variant, has_names", [("blitz-sim", True), ("blitz-sim-nonames", False)])
def test_each_name_is_referenced_by_a_function_that_follows_int3_filler(variant, has_names):
    image = (BIN / f"{variant}.exe").read_bytes()
    parts = {name: (rva, data) for name, rva, data in sections(image)}
    rdata_rva, rdata = parts[b".rdata"]
    text_rva, text = parts[b".text"]
    for name in NAMES:
        at = rdata.find(name + b"\0")
        if not has_names:
            assert at < 0 and parts.get(b".data", (0, b""))[1].find(name + b"\0") < 0
            continue
        assert at >= 0 and rdata.find(name + b"\0", at + 1) < 0
        target = rdata_rva + at
        refs = [p for p in range(len(text) - 7)
                if text[p] in (0x48, 0x4C) and text[p + 1] in (0x8B, 0x8D) and text[p + 2] & 0xC7 == 0x05
                and text_rva + p + 7 + struct.unpack_from("<i", text, p + 3)[0] == target]
        assert len(refs) == 1
        ref = refs[0]
        # The function starts right after the nearest int3/ret before the LEA, a few bytes back.
        start = max(i for i in range(ref - 300, ref + 1) if text[i - 1] in (0xCC, 0xC3))
        assert text[start - 1] == 0xCC and ref - start == 4
        assert text[start : start + 4] == bytes([0x48, 0x83, 0xEC, 0x28])  # sub rsp, 40

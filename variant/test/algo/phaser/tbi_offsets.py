#!/usr/bin/python3
"""Prints a tabix index of a bgzipped file with every virtual offset turned
into the offset in the uncompressed text, so that two indexes of the same
text compare equal however its BGZF blocks were compressed.

    tbi_offsets.py DATA.gz   (reads DATA.gz.tbi beside it)
"""
import gzip
import struct
import sys


def block_starts(path):
    """{compressed offset: uncompressed offset} of every BGZF block."""
    data = open(path, "rb").read()
    starts, offset, text = {}, 0, 0
    while offset < len(data):
        size = struct.unpack_from("<H", data, offset + 16)[0] + 1
        starts[offset] = text
        text += struct.unpack_from("<I", data, offset + size - 4)[0]
        offset += size
    starts[offset] = text
    return starts


def main():
    path = sys.argv[1]
    starts = block_starts(path)
    index = gzip.open(path + ".tbi").read()

    def text_offset(voffset):
        return starts[voffset >> 16] + (voffset & 0xFFFF)

    if index[:4] != b"TBI\x01":
        sys.exit("not a tabix index")
    at = 4
    n_ref, fmt, col_seq, col_beg, col_end, meta, skip, l_nm = struct.unpack_from("<8i", index, at)
    at += 32
    names = index[at:at + l_nm].split(b"\0")[:n_ref]
    at += l_nm
    print("format", fmt, col_seq, col_beg, col_end, meta, skip, b",".join(names).decode())
    for name in names:
        (n_bin,) = struct.unpack_from("<i", index, at)
        at += 4
        for _ in range(n_bin):
            bin_id, n_chunk = struct.unpack_from("<Ii", index, at)
            at += 8
            chunks = []
            for _ in range(n_chunk):
                beg, end = struct.unpack_from("<QQ", index, at)
                at += 16
                # The pseudo-bin holds counts, not offsets.
                chunks.append((beg, end) if bin_id == 37450 and len(chunks) == 1 else
                              (text_offset(beg), text_offset(end)))
            print(name.decode(), "bin", bin_id, chunks)
        (n_intv,) = struct.unpack_from("<i", index, at)
        at += 4
        offsets = struct.unpack_from("<%dQ" % n_intv, index, at)
        at += 8 * n_intv
        print(name.decode(), "linear", [text_offset(v) for v in offsets])
    print("rest", index[at:].hex())


main()

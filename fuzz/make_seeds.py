#!/usr/bin/env python3
"""Writes the seed inputs of every harness into fuzz/corpus/<harness>/.

The seeds are committed; run this again only to change them. Each seed is a small, valid or
nearly valid input that leads the fuzzer into one path of the code: pictures stored and packed,
chunks in unusual places, key sequences with every special key, the sequence's own fade calls.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def chunk(cid, data, pad=True):
    out = cid + struct.pack(">I", len(data)) + data
    if pad and len(data) % 2:
        out += b"\0"
    return out


def bmhd(width, height, planes=4, compression=1, masking=0):
    return struct.pack(">HHhhBBBBHBBhh", width, height, 0, 0, planes, masking, compression, 0, 0, 10, 11,
                       width, height)


def cmap(colours):
    return b"".join(bytes(c) for c in colours)


def form(*chunks, form_type=b"ILBM", length=None):
    body = form_type + b"".join(chunks)
    return b"FORM" + struct.pack(">I", len(body) if length is None else length) + body


def byterun1(row):
    """Packs one row: runs of equal bytes as repeats, the rest as literals."""
    out, i = bytearray(), 0
    while i < len(row):
        j = i
        while j < len(row) and j - i < 128 and row[j] == row[i]:
            j += 1
        if j - i >= 2:
            out += bytes([257 - (j - i), row[i]])
            i = j
            continue
        j = i
        while j < len(row) and j - i < 128 and not (j + 1 < len(row) and row[j] == row[j + 1]):
            j += 1
        out += bytes([j - i - 1]) + row[i:j]
        i = j
    return bytes(out)


PALETTE = [(i * 17, 255 - i * 17, (i * 53) % 256) for i in range(16)]


def picture(width, height, packed=True, palette=PALETTE):
    """Horizontal colour bands, four planes, rows of plane 0..3 in turn."""
    row_bytes = (width + 15) // 16 * 2
    body = bytearray()
    for y in range(height):
        colour = (y // 8) % 16
        for p in range(4):
            plane_row = bytes([0xFF if colour >> p & 1 else 0x00]) * row_bytes
            body += byterun1(plane_row) if packed else plane_row
    return form(chunk(b"BMHD", bmhd(width, height, compression=1 if packed else 0)), chunk(b"CMAP", cmap(palette)),
                chunk(b"BODY", bytes(body)))


def write(harness, name, data):
    folder = os.path.join(HERE, "corpus", harness)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def reader_params(destination=153600, palette=48, flags=0, limit=0, end=0):
    return struct.pack(">I", destination)[1:] + bytes([palette, flags]) + struct.pack(">II", limit, end)


def ilbm_seeds():
    example = bytes([0x02, 0x41, 0x42, 0x43, 0xFE, 0x44, 0x80, 0x00, 0x45])
    files = {
        "stored_16x4": picture(16, 4, packed=False),
        "packed_640x480": picture(640, 480),
        "packed_example": form(chunk(b"BMHD", bmhd(16, 1)), chunk(b"BODY", example)),
        "packed_example_short": form(chunk(b"BMHD", bmhd(16, 1)), b"BODY" + struct.pack(">I", 7) + example),
        "cmap_first_8_colours": form(chunk(b"CMAP", cmap(PALETTE[:8])), chunk(b"BMHD", bmhd(16, 2)),
                                     chunk(b"BODY", byterun1(b"\x0f" * 16))),
        "cmap_17_colours": form(chunk(b"BMHD", bmhd(16, 1)), chunk(b"CMAP", cmap(PALETTE + [(1, 2, 3)])),
                                chunk(b"BODY", b"\x00\x01")),
        "cmap_not_triplets": form(chunk(b"BMHD", bmhd(16, 1)), chunk(b"CMAP", bytes(range(0, 250, 10))),
                                  chunk(b"BODY", b"\x00\x01")),
        "odd_chunk_unpadded": form(chunk(b"ANNO", b"abc", pad=False), chunk(b"BMHD", bmhd(16, 1, compression=0)),
                                   chunk(b"BODY", b"\x11\x22\x33\x44")),
        "body_before_header": form(chunk(b"BODY", b"\x01\x02"), chunk(b"BMHD", bmhd(16, 1))),
        "form_length_huge": form(chunk(b"BMHD", bmhd(16, 1)), chunk(b"BODY", b"\x7f" + b"\x00" * 4),
                                 length=0xFFFFFFF0),
        "body_length_huge": form(chunk(b"BMHD", bmhd(16, 1)), b"BODY\xff\xff\xff\xf0\x81\x00"),
        "run_past_body": form(chunk(b"BMHD", bmhd(16, 1)), b"BODY\x00\x00\x00\x01\x7f"),
        "id_at_end": form(chunk(b"BMHD", bmhd(16, 1)))[:-2] + b"BODY",
        "truncated": picture(640, 480)[:1000],
        "empty": b"",
    }
    for name, data in files.items():
        write("ilbm_reader", name, reader_params() + data)
    write("ilbm_reader", "small_destination", reader_params(destination=100, palette=6) + picture(640, 480)[:4000])
    write("ilbm_reader", "limit_given", reader_params(flags=1, limit=40, end=200) + picture(16, 4))
    return files


def show_seeds(files):
    for name in ("packed_640x480", "packed_example", "cmap_17_colours", "body_length_huge", "truncated", "empty"):
        write("show_picture", name, files[name])


def picture_ops_seeds():
    header = picture(320, 4)
    write("picture_ops", "planes_4_rows_4", bytes([4]) + struct.pack(">HI", 4, 0xFFFFFFFF) + header)
    write("picture_ops", "planes_0_rows_2", bytes([0]) + struct.pack(">HI", 2, 100) + bytes(range(256)) * 2)
    write("picture_ops", "planes_9_rows_300", bytes([9]) + struct.pack(">HI", 300, 20) + bytes(range(256)) * 8)
    write("picture_ops", "planes_8_rows_204", bytes([8]) + struct.pack(">HI", 204, 12) + b"xxBMHD\x00\x00\x00\x14\x02\x80\x01\xe0")


def keyboard_seeds():
    press = lambda code: bytes([0, code])
    release = lambda code: bytes([1, code | 0x80])
    get, clear, line = bytes([4, 0]), bytes([5, 0]), bytes([6, 0])
    reset = lambda n: bytes([7, 0, n])
    direction, combo = bytes([7, 1]), bytes([7, 2])
    typed = reset(3) + b"".join(press(c) + release(c) for c in (0x1E, 0x1F, 0x20, 0x21)) + line
    typed += press(0x0E) + line + press(0x1C) + line
    write("keyboard", "line_asd", typed)
    write("keyboard", "line_enter_discards", reset(8) + press(0x1E) + press(0x1C) + press(0x1F) + line + get)
    write("keyboard", "line_zero_length", reset(0) + press(0x10) + press(0x0E) + press(0x01) + line)
    write("keyboard", "flood_129", bytes([3, 128, 0x1E]) + get * 3 + clear + get)
    write("keyboard", "pause_and_numlock",
          b"".join(bytes([0, b]) for b in (0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x45, 0xC5)) + get + get + get)
    write("keyboard", "directions", press(0x48) + press(0x4D) + direction + press(0x47) + direction +
          press(0x38) + press(0x32) + direction + release(0x48) + direction)
    write("keyboard", "quit_combo", press(0x2A) + combo + press(0x01) + combo + release(0x2A) + combo +
          bytes([7, 3, 0x15, 7, 3, 0x2C, 7, 3, 0x3A, 7, 3, 0x80]))


def fader_seeds():
    start = lambda count, mode, first, step, colours: bytes([0, count, mode, first, step]) + colours
    ticks = lambda n: bytes([1, n - 1])
    fade_in = start(16, 1, 0, 2, cmap([(r >> 2, g >> 2, b >> 2) for r, g, b in PALETTE]))
    write("fader", "sequence", bytes([3, 0]) + fade_in + ticks(64) * 2 + bytes([2, 0, 1, 0, 16]) + ticks(64) + b"\x04")
    write("fader", "key_in_fade", bytes([3, 0]) + fade_in + ticks(10) + bytes([2, 0, 1, 0, 16]) + ticks(20))
    write("fader", "flash_and_set", start(1, 2, 5, 3, b"\x3f\x3f\x3f") + start(4, 0, 9, 0, b"\x01" * 12) +
          ticks(5) + bytes([5, 0]))
    write("fader", "past_entry_255", start(16, 1, 250, 1, b"\x3f" * 48) + ticks(3) + bytes([2, 63, 1, 200, 100]) +
          ticks(8) + start(0, 1, 0, 1, b"\x20" * 768) + ticks(2))
    write("fader", "all_slots_busy", b"".join(start(1, 3, i, 1, b"\x01\x02\x03") for i in range(17)) + ticks(2) +
          bytes([3, 7]))


if __name__ == "__main__":
    show_seeds(ilbm_seeds())
    picture_ops_seeds()
    keyboard_seeds()
    fader_seeds()

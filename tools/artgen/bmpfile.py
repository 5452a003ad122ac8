"""Byte-exact writers for the game's picture files: BMP (8-bit and 24-bit) and ICO.

Every BMP is bottom-up with the 40-byte information header. An 8-bit file always
carries a full 256-entry palette, so its pixels start at 1078; a 24-bit file has
no palette and its pixels start at 54. Rows are padded to a multiple of 4 bytes.
"""

import struct

FILE_HEADER = 14
INFO_HEADER = 40
PALETTE_BYTES = 256 * 4


def row_stride(width, bytes_per_pixel):
    return (width * bytes_per_pixel + 3) & ~3


def bmp_size(width, height, bits):
    palette = PALETTE_BYTES if bits == 8 else 0
    return FILE_HEADER + INFO_HEADER + palette + row_stride(width, bits // 8) * height


def _headers(width, height, bits):
    palette = PALETTE_BYTES if bits == 8 else 0
    offset = FILE_HEADER + INFO_HEADER + palette
    image_bytes = row_stride(width, bits // 8) * height
    file_header = struct.pack("<2sIHHI", b"BM", offset + image_bytes, 0, 0, offset)
    colours = 256 if bits == 8 else 0
    # 2835 pixels per metre is 72 dots per inch.
    info = struct.pack("<IiiHHIIiiII", INFO_HEADER, width, height, 1, bits, 0,
                       image_bytes, 2835, 2835, colours, 0)
    return file_header + info


def bmp8_bytes(width, height, indices, palette):
    """indices: width*height palette indices, top row first; palette: up to 256 (r, g, b)."""
    if len(indices) != width * height:
        raise ValueError("pixel count does not match the size")
    if len(palette) > 256:
        raise ValueError("more than 256 palette entries")
    out = bytearray(_headers(width, height, 8))
    for r, g, b in list(palette) + [(0, 0, 0)] * (256 - len(palette)):
        out += bytes((b, g, r, 0))
    pad = bytes(row_stride(width, 1) - width)
    for y in range(height - 1, -1, -1):
        out += bytes(indices[y * width:(y + 1) * width]) + pad
    return bytes(out)


def bmp24_bytes(image):
    """image: a PIL RGB image."""
    width, height = image.size
    raw = image.convert("RGB").tobytes("raw", "BGR")
    out = bytearray(_headers(width, height, 24))
    stride = width * 3
    pad = bytes(row_stride(width, 3) - stride)
    for y in range(height - 1, -1, -1):
        out += raw[y * stride:(y + 1) * stride] + pad
    return bytes(out)


def ico_bytes(width, height, indices, palette, opaque):
    """A one-image 256-colour icon. opaque: width*height booleans, False where the
    desktop shows through (the AND mask)."""
    if len(palette) > 256:
        raise ValueError("more than 256 palette entries")
    xor_stride = row_stride(width, 1)
    and_stride = ((width + 31) // 32) * 4
    image_bytes = INFO_HEADER + PALETTE_BYTES + (xor_stride + and_stride) * height
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 8, image_bytes, 6 + 16)
    # The icon's information header counts the XOR and AND bitmaps as one double-height image.
    info = struct.pack("<IiiHHIIiiII", INFO_HEADER, width, height * 2, 1, 8, 0,
                       (xor_stride + and_stride) * height, 0, 0, 256, 0)
    out = bytearray(directory + entry + info)
    for r, g, b in list(palette) + [(0, 0, 0)] * (256 - len(palette)):
        out += bytes((b, g, r, 0))
    for y in range(height - 1, -1, -1):
        out += bytes(indices[y * width:(y + 1) * width]) + bytes(xor_stride - width)
    for y in range(height - 1, -1, -1):
        bits = bytearray(and_stride)
        for x in range(width):
            if not opaque[y * width + x]:
                bits[x // 8] |= 0x80 >> (x % 8)
        out += bits
    return bytes(out)

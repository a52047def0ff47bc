"""A GIF writer (GIF89a, LZW, no extra modules): still images and looping animations with one
global colour table and an optional transparent colour."""
import struct


def _lzw(indices, min_size):
    """The LZW code stream of the pixel indices, packed into bytes (least significant bit
    first), with a clear code at the start and whenever the table is full."""
    clear = 1 << min_size
    eoi = clear + 1
    out = bytearray()
    acc = 0
    nbits = 0

    def emit(code, size):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    size = min_size + 1
    table = {}
    next_code = eoi + 1
    emit(clear, size)
    if not indices:
        emit(eoi, size)
    else:
        prefix = indices[0]
        for k in indices[1:]:
            key = (prefix, k)
            code = table.get(key)
            if code is not None:
                prefix = code
                continue
            emit(prefix, size)
            # The decoder widens its codes when the next free code no longer fits.
            if next_code >= (1 << size) and size < 12:
                size += 1
            if next_code >= 4095:
                emit(clear, size)
                table = {}
                next_code = eoi + 1
                size = min_size + 1
            else:
                table[key] = next_code
                next_code += 1
            prefix = k
        emit(prefix, size)
        if next_code >= (1 << size) and size < 12:
            size += 1
        emit(eoi, size)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def _blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out.append(0)
    return bytes(out)


def encode(frames, delay_cs=10, loop=True):
    """frames: list of (width, height, pixels) with pixels a list of (r, g, b) tuples or None for
    transparent, row by row; all frames the same size. Returns the GIF file's bytes and the
    colour indices it stores for the frames' pixels, in order (for the decode check)."""
    w, h = frames[0][0], frames[0][1]
    palette = []
    index = {}
    transparent = any(p is None for _, _, px in frames for p in px)
    if transparent:
        palette.append((0, 0, 0))
    for _, _, px in frames:
        for p in px:
            if p is not None and p not in index:
                index[p] = len(palette)
                palette.append(p)
    if len(palette) > 256:
        raise ValueError("%d colours, a GIF holds 256" % len(palette))
    bits = 1
    while (1 << bits) < len(palette):
        bits += 1
    min_size = max(2, bits)
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", w, h, 0x80 | 0x70 | (bits - 1), 0, 0)
    for i in range(1 << bits):
        out += bytes(palette[i] if i < len(palette) else (0, 0, 0))
    animated = len(frames) > 1
    stored = bytearray()
    if animated and loop:
        out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    for fw, fh, px in frames:
        if (fw, fh) != (w, h) or len(px) != w * h:
            raise ValueError("frame size differs")
        if animated or transparent:
            disposal = 2 if transparent else 1
            flags = (disposal << 2) | (1 if transparent else 0)
            out += struct.pack("<BBBBHBB", 0x21, 0xF9, 4, flags, delay_cs if animated else 0, 0, 0)
        out += struct.pack("<BHHHHB", 0x2C, 0, 0, w, h, 0)
        indices = [0 if p is None else index[p] for p in px]
        stored += bytes(indices)
        out.append(min_size)
        out += _blocks(_lzw(indices, min_size))
    out.append(0x3B)
    return bytes(out), bytes(stored)


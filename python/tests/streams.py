"""Hand-made streams: codes packed as the format packs them, low bits
first, in groups of eight of one width."""


def pack(codes, width=9, header=b"\x1f\x9d\x90"):
    """The bytes of `codes`, all of `width` bits, after `header`."""
    value = 0
    bits = 0
    for code in codes:
        value |= code << bits
        bits += width
    return header + value.to_bytes((bits + 7) // 8, "little")

#!/usr/bin/env python3
"""Write the seed corpora of the fuzz targets into fuzz/corpus/.

The seeds are the worked edge cases of each rule, in the input layout that
the target decodes:
  filter_hex_entry    caret as little-endian int32, then the field's text
  branch_offset_text  origin text, a line break, destination text
  build_opcode_text   list position as little-endian int32, then the offset text
  branch_forms        form selector byte, form shape (uint32), origin (uint64),
                      distance (int64), then instruction bytes and words
  image               mode byte (0 as is, 1 base 0x7100000000, 2 ELF magic, 3 NSO
                      magic, 4 LZ4: 3-byte output size, then the block, 5 and 6
                      thin Mach-O magic and CPU, 7 fat magic after a slice byte,
                      8 DS ROM after a part byte with the CRC made, 9 BLZ), then
                      the file: small ELF, NSO, Mach-O and DS files written from
                      their layouts, and hostile headers of the last two
  branch_scan         set/core/calls byte, address (uint64), count and bytes
                      choosing landed-on destinations, count and destinations
                      (uint64), cut (uint16), then the image
Usage: python3 fuzz/make_seeds.py   (the output is the same on every run)
"""

import os
import shutil
import struct

FILTER = [
    ("12", 2), ("12G3", 3), ("X1Y2", 4), ("AB1ZCD", 4), ("0x1F", 4),
    ("1 2", 3), ("ab", 2), ("", 0), ("1Z", 0), ("ZZ1", 0),
    ("-+$#\x7f\x80\xff", 7), ("zz", -2147483647), ("A", 2147483647),
]

OFFSET = [
    ("8000", "8000"), ("8000", "8004"), ("8000", "8008"), ("8000", "800C"),
    ("8000", "7FF8"), ("8000", "7FFC"), ("100", "200"), ("200", "100"),
    ("1000", "1003"), ("1000", "1006"), ("1000", "1007"), ("1000", "1009"),
    ("1000", "100A"), ("1000", "100B"), ("1000", "100F"), ("1000", "1013"),
    ("1000", "0FFF"), ("1000", "0FFB"), ("0", "2000004"), ("0", "2000008"),
    ("2000000", "8"), ("2000000", "4"), ("80000000", "7FFFFFFF"),
    ("7FFFFFFF", "80000000"), ("FFFFFFF0", "10"), ("7FFFFFF0", "80000010"),
    ("0", "8000"), ("08000", "08010"), ("", ""), ("", "8"),
    ("0", "100000008"), ("0", "00000000000000000008"),
    ("0", "FFFFFFFFFFFFFFFF"), ("0", "10000000000000008"),
    ("abc", "1000"), ("12G4", "8"),
]

OPCODE = [
    ("FFFFFE", 14), ("0", 16), ("1234", 15), ("FFFFFFFE", 1), ("3FE", 14),
    ("7", 12), ("ABCDEF", 29), ("3FFFFFFD", 30), ("", 14), ("FFFFFE", -1),
    ("BFFFFFFE", 0), ("1", 31), ("1", 2147483647), ("1", -2147483648),
]

# (instruction set 0-2, core 0-3, operation 0-7, condition, width, register,
# bit, origin, distance from PC, trailing bytes) of each form's worked cases.
FORMS = [
    (1, 2, 0, 14, 2, 0, 0, 0x805A660, 0x8688, b"\x08\xf0\x44\xbb"),
    (1, 2, 2, 14, 0, 0, 0, 0xF400048A, -0x358, b"\xff\xf7\x54\xee"),
    (1, 2, 0, 1, 2, 0, 0, 0x68016578, 0x364, b"\x40\xf0\xb2\x81"),
    (1, 2, 1, 14, 0, 0, 0, 0x8, -0xC, b"\xff\xf7\xfa\xff"),
    (1, 0, 1, 14, 0, 0, 0, 0x8000000, 0x3FFFFE, b"\x07\xbb"),
    (1, 2, 4, 14, 0, 3, 0, 0x8000000, 126, b"\x03\xb1"),
    (0, 2, 2, 14, 0, 0, 0, 0x1000, 0xFFA, b"\xfe\x03\x00\xfb"),
    (0, 0, 1, 0, 0, 0, 0, 0x2000000, -(1 << 25), b"\xfe\x03\x00\xea"),
    (2, 3, 0, 14, 0, 0, 0, 0x40000000, (1 << 27) - 4, b"\xff\xff\xff\x95"),
    (2, 3, 3, 1, 0, 0, 0, 0x40000000, -(1 << 20), b"\x01\x00\x80\x54"),
    (2, 3, 6, 14, 0, 5, 3, 0x40000000, 0x7FFC, b"\xa5\x00\x18\x37tbnz w5, #3"),
    (2, 3, 5, 14, 0, 31, 0, 0xFFFFFFFFFFFFFFFC, 8, b"\x3f\x00\x00\xb4cbz xzr"),
]


def form_seed(isa, arch, op, cond, width, reg, bit, origin, distance, tail):
    pick = 0
    # pick % 3 is the set, (pick >> 2) % 4 the core, (pick >> 4) % 8 the operation.
    for p in range(256):
        if p % 3 == isa and (p >> 2) % 4 == arch and (p >> 4) % 8 == op:
            pick = p
            break
    shape = cond | (width << 4) | (reg << 8) | ((bit & 0xFF) << 16)
    return (bytes([pick]) + struct.pack("<I", shape) + struct.pack("<Q", origin) +
            struct.pack("<q", distance) + tail)


def elf(elf64, big, machine, segments, symbols):
    """An ELF file: header, program headers, segment bytes, then one code
    section, .symtab and .strtab with the given (name, value, info) symbols."""
    e = ">" if big else "<"
    word = "Q" if elf64 else "I"
    ehsize, phsize, shsize, symsize = (64, 56, 64, 24) if elf64 else (52, 32, 40, 16)
    body = bytearray(ehsize + phsize * len(segments))
    for i, (offset, vaddr, filesz, memsz, flags) in enumerate(segments):
        if elf64:
            ph = struct.pack(e + "IIQQQQQQ", 1, flags, offset, vaddr, vaddr, filesz, memsz, 4)
        else:
            ph = struct.pack(e + "IIIIIIII", 1, offset, vaddr, vaddr, filesz, memsz, flags, 4)
        body[ehsize + phsize * i:ehsize + phsize * (i + 1)] = ph
        end = offset + filesz
        if len(body) < end:
            body += bytes((j * 37) & 0xFF for j in range(len(body), end))
    names = b"\0"
    table = bytearray(symsize)
    for name, value, info in symbols:
        at = len(names)
        names += name.encode() + b"\0"
        if elf64:
            table += struct.pack(e + "IBBHQQ", at, info, 0, 1, value, 0)
        else:
            table += struct.pack(e + "IIIBBH", at, value, 0, info, 0, 1)
    while len(body) % 8:
        body.append(0)
    symoff = len(body)
    body += table
    stroff = len(body)
    body += names
    while len(body) % 8:
        body.append(0)
    shoff = len(body)
    code = segments[0]
    sections = [(0, 0, 0, 0, 0, 0, 0), (1, 6, code[1], code[0], code[2], 0, 0),
                (2, 0, 0, symoff, len(table), 3, symsize), (3, 0, 0, stroff, len(names), 0, 0)]
    for typ, flags, addr, offset, size, link, entsize in sections:
        if elf64:
            body += struct.pack(e + "IIQQQQIIQQ", 0, typ, flags, addr, offset, size, link, 0, 1,
                                entsize)
        else:
            body += struct.pack(e + "IIIIIIIIII", 0, typ, flags, addr, offset, size, link, 0, 1,
                                entsize)
    head = bytes([0x7F]) + b"ELF" + bytes([2 if elf64 else 1, 2 if big else 1, 1]) + bytes(9)
    head += struct.pack(e + "HHI", 2, machine, 1)
    head += struct.pack(e + word * 3, code[1], ehsize, shoff)
    head += struct.pack(e + "IHHHHHH", 0, ehsize, phsize, len(segments), shsize, len(sections), 0)
    body[0:ehsize] = head
    return bytes(body)


def lz4_literals(data):
    """One LZ4 block of literals only."""
    n = len(data)
    block = bytearray([min(n, 15) << 4])
    if n >= 15:
        n -= 15
        while n >= 255:
            block.append(255)
            n -= 255
        block.append(n)
    return bytes(block) + data


def nso(compress_text):
    """An NSO module: text, rodata and data, text LZ4-compressed if asked."""
    text = bytes((i * 5) & 0xFF for i in range(0x40))
    rodata, data = b"rodata!!" * 4, bytes(range(16))
    stored_text = text
    if compress_text:
        # 8 literals, then a match of 56 bytes at offset 8, then no literals.
        stored_text = bytes([0x8F]) + text[:8] + struct.pack("<H", 8) + bytes([37, 0x00])
        text = (text[:8] * 8)
    stored = [stored_text, rodata, data]
    memory = [text, rodata, data]
    head = bytearray(0x100)
    head[0:4] = b"NSO0"
    struct.pack_into("<I", head, 0x0C, 1 if compress_text else 0)
    offset, module = 0x100, 0
    for i in range(3):
        struct.pack_into("<III", head, 0x10 + 0x10 * i, offset, module, len(memory[i]))
        struct.pack_into("<I", head, 0x60 + 4 * i, len(stored[i]))
        offset += len(stored[i])
        module += 0x100
    struct.pack_into("<I", head, 0x3C, 0x20)
    head[0x40:0x60] = bytes(range(0xA0, 0xC0))
    return bytes(head) + b"".join(stored)


def macho(wide, cmds_extra=b"", ncmds_delta=0, first_cmdsize=None, thumb=True):
    """A thin Mach-O: __PAGEZERO, __TEXT with __text, LC_SYMTAB, a signature."""
    cpu = 0x0100000C if wide else 12
    w = 8 if wide else 4
    fmt = "<Q" if wide else "<I"
    text_addr = 0x100000000 if wide else 0x1000
    text_off = 0x400
    code = bytes.fromhex("00000094fdffff17" if wide else "000000ebfeffffea00f000f8")
    def segment(name, addr, size, off, filesize, prot, sections):
        fixed = 72 if wide else 56
        body = name.ljust(16, b"\0")
        body += b"".join(struct.pack(fmt, v) for v in (addr, size, off, filesize))
        body += struct.pack("<IIII", prot, prot, len(sections), 0)
        for sect in sections:
            body += sect
        cmd = 0x19 if wide else 0x1
        return struct.pack("<II", cmd, 8 + len(body)) + body
    sect = b"__text".ljust(16, b"\0") + b"__TEXT".ljust(16, b"\0")
    sect += struct.pack(fmt, text_addr + text_off) + struct.pack(fmt, len(code))
    sect += struct.pack("<IIIII", text_off, 2, 0, 0, 0x80000400) + struct.pack("<II", 0, 0)
    if wide:
        sect += struct.pack("<I", 0)
    cmds = [segment(b"__PAGEZERO", 0, text_addr, 0, 0, 0, []),
            segment(b"__TEXT", text_addr, 0x1000, 0, 0x1000, 5, [sect])]
    symoff = 0x800
    syms = b""
    entry = 16 if wide else 12
    if not wide:
        syms += struct.pack("<IBBHI", 1, 0x0F, 1, 0x0008 if thumb else 0, text_addr + text_off + 8)
        syms += struct.pack("<IBBHI", 1, 0x0F, 1, 0, text_addr + text_off)
    nsyms = len(syms) // entry
    cmds.append(struct.pack("<IIIIII", 0x2, 24, symoff, nsyms, 0x900, 4))
    cmds.append(struct.pack("<IIII", 0x1D, 16, 0xA00, 0))
    body = b"".join(cmds) + cmds_extra
    if first_cmdsize is not None:
        body = body[:4] + struct.pack("<I", first_cmdsize) + body[8:]
    ncmds = len(cmds) + (1 if cmds_extra else 0) + ncmds_delta
    header = struct.pack("<IIIIIII", 0xFEEDFACF if wide else 0xFEEDFACE, cpu, 0 if wide else 9,
                         2, ncmds, len(body), 0)
    if wide:
        header += struct.pack("<I", 0)
    image = bytearray(0x1000)
    image[:len(header) + len(body)] = header + body
    image[text_off:text_off + len(code)] = code
    image[symoff:symoff + len(syms)] = syms
    return bytes(image)


def fat(slices, lie_offset=None):
    """A fat file of (cputype, subtype, thin file) slices at 0x1000 steps."""
    head = struct.pack(">II", 0xCAFEBABE, len(slices))
    body = bytearray()
    offset = 0x1000
    for i, (cpu, sub, thin) in enumerate(slices):
        at = lie_offset if (lie_offset is not None and i == len(slices) - 1) else offset
        head += struct.pack(">IIIII", cpu, sub, at, len(thin), 12)
        offset += 0x1000 * ((len(thin) + 0xFFF) // 0x1000)
    out = bytearray(head.ljust(0x1000, b"\0"))
    for _, _, thin in slices:
        out += thin.ljust(0x1000 * ((len(thin) + 0xFFF) // 0x1000), b"\0")
    return bytes(out)


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def blz_zeros():
    """75 zero bytes as BLZ: three literals, then four matches of 18 at distance 3."""
    stream = [0x1E, 0, 0, 0] + [0xF0, 0x00] * 4  # in the order the decoder reads
    body = bytes(reversed(stream))
    return body + struct.pack("<II", (len(body) + 8) | 8 << 24, 75 - len(body) - 8)


def nds(overlay_end=None, blz=None, fat_size=None):
    """A DS ROM: ARM9, ARM7, one plain and one compressed ARM9 overlay."""
    rom = bytearray(0x1000)
    arm9 = bytes.fromhex("000000ebfeffffea1eff2fe1") + bytes(20)
    arm7 = bytes.fromhex("feffffea") * 4
    ov0 = bytes.fromhex("000000eb1eff2fe1") * 4
    ov1 = blz if blz is not None else blz_zeros()
    places = {"arm9": 0x200, "arm7": 0x300, "ov0": 0x400, "ov1": 0x500, "ovt": 0x600, "fat": 0x700}
    rom[0x200:0x200 + len(arm9)] = arm9
    rom[0x300:0x300 + len(arm7)] = arm7
    rom[0x400:0x400 + len(ov0)] = ov0
    rom[0x500:0x500 + len(ov1)] = ov1
    struct.pack_into("<IIII", rom, 0x20, 0x200, 0x2000000, 0x2000000, len(arm9))
    struct.pack_into("<IIII", rom, 0x30, 0x300, 0x2380000, 0x2380000, len(arm7))
    struct.pack_into("<II", rom, 0x48, 0x700, 16 if fat_size is None else fat_size)
    struct.pack_into("<II", rom, 0x50, 0x600, 64)
    struct.pack_into("<IIIIIIII", rom, 0x600, 0, 0x2100000, len(ov0), 0, 0, 0, 0, 0)
    struct.pack_into("<IIIIIIII", rom, 0x620, 3, 0x2100000, 75, 16, 0, 0, 1,
                     0x01000000 | len(ov1))
    struct.pack_into("<II", rom, 0x700, 0x400, 0x400 + len(ov0) if overlay_end is None else overlay_end)
    struct.pack_into("<II", rom, 0x708, 0x500, 0x500 + len(ov1))
    struct.pack_into("<H", rom, 0x15E, crc16(rom[:0x15E]))
    return bytes(rom)


def image_seeds():
    arm_symbols = [("$a", 0x8000, 0), ("$t", 0x8010, 0), ("$d.pool", 0x8020, 0),
                   ("$t", 0x8028, 0), ("thumb_fn", 0x8011, 0x12)]
    a64_symbols = [("$x", 0x7100000000, 0), ("$d", 0x7100000010, 0), ("$x.1", 0x7100000018, 0)]
    arm_segments = [(0x100, 0x8000, 0x40, 0x40, 5), (0x140, 0x9000, 0x10, 0x30, 6)]
    a64_segments = [(0x100, 0x7100000000, 0x40, 0x40, 5)]
    files = [
        bytes([0]) + elf(False, False, 40, arm_segments, arm_symbols),
        bytes([0]) + elf(False, True, 40, arm_segments, arm_symbols),
        bytes([0]) + elf(True, False, 183, a64_segments, a64_symbols),
        bytes([0]) + elf(True, True, 183, a64_segments, a64_symbols),
        bytes([0]) + elf(False, False, 40, arm_segments, [("arm_fn", 0x8000, 0x12)]),
        bytes([1]) + nso(False),
        bytes([1]) + nso(True),
        bytes([0]) + nso(True),
        bytes([1]) + bytes(range(64)),
        bytes([4]) + struct.pack("<I", 64)[:3] + bytes([0x8F]) + bytes(8) + b"\x08\x00\x25\x00",
        bytes([4]) + struct.pack("<I", 300)[:3] + lz4_literals(bytes(300)),
        bytes([0]) + macho(True),
        bytes([0]) + macho(False),
        bytes([0]) + fat([(0x0100000C, 0, macho(True)), (12, 9, macho(False))]),
        bytes([7, 1]) + fat([(0x0100000C, 0, macho(True)), (12, 9, macho(False))])[4:],
        bytes([0]) + fat([(0x01000007, 3, bytes(64)), (0x0100000C, 0, macho(True))]),
        # Hostile: a command past sizeofcmds, a cmdsize of 0, a slice past the end,
        # an encrypted slice, a segment past the file.
        bytes([0]) + macho(True, ncmds_delta=1),
        bytes([0]) + macho(False, first_cmdsize=0),
        bytes([7, 2]) + fat([(0x0100000C, 0, macho(True)), (12, 9, macho(False))],
                            lie_offset=0x7FFFF000)[4:],
        bytes([0]) + macho(True, cmds_extra=struct.pack("<IIIIII", 0x2C, 24, 0x400, 0x100, 1, 0)),
        bytes([5]) + macho(True)[:0x90] + struct.pack("<Q", 0x40000000) + macho(True)[0x98:],
        bytes([0]) + nds(),
        bytes([8, 2]) + nds(),
        bytes([8, 5]) + nds(),
        bytes([8, 1]) + nds(),
        # Hostile: an overlay past the ROM, a FAT past it, BLZ footers lying
        # about the compressed length and the size increase.
        bytes([8, 2]) + nds(overlay_end=0x100000),
        bytes([8, 0]) + nds(fat_size=0x10000),
        bytes([8, 5]) + nds(blz=blz_zeros()[:-8] + struct.pack("<II", 0xFFFF | 8 << 24, 55)),
        bytes([8, 5]) + nds(blz=blz_zeros()[:-8] + struct.pack("<II", 20 | 8 << 24, 56)),
        bytes([9]) + blz_zeros(),
        bytes([9]) + blz_zeros()[:-4] + struct.pack("<I", 0xFFFFFFFF),
    ]
    return files
# (set, core, calls only, address, image in memory order, cut)
SCANS = [
    (1, 2, 0, 0x1000, "FEE7FFF7FEBF00F000F0F1B1", 2),      # a Thumb B.W across the cut
    (1, 0, 1, 0x8000000, "FFF3FFFF00F000F0", 0),          # armv4t BL reach and beyond
    (0, 2, 0, 0xFFFFFFF8, "FEFFFFEBFEFFFFFBFEFFFFEB", 4),  # A32 past 2^32
    (2, 3, 0, 0xFFFFFFFFFFFFFFF8, "0000009400000014", 4),  # A64 at the top
    (0, 0, 0, 0x0FFE, "0000FEFFFFEB0000", 3),              # A32 from a halfword
]


def scan_seed(isa, arch, calls, address, image, cut):
    pick = isa + 3 * next(p for p in range(85) if (isa + 3 * p) >> 2 & 3 == arch and
                          ((isa + 3 * p) >> 4) & 1 == calls)
    return (bytes([pick]) + struct.pack("<Q", address) + bytes([3, 0, 128, 255, 0]) +
            struct.pack("<H", cut) + bytes.fromhex(image))


def latin1(text):
    return text.encode("latin-1")


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    sets = {
        "filter_hex_entry": [struct.pack("<i", c) + latin1(t) for t, c in FILTER],
        "branch_offset_text": [latin1(o) + b"\n" + latin1(d) for o, d in OFFSET],
        "build_opcode_text": [struct.pack("<i", n) + latin1(t) for t, n in OPCODE],
        "branch_forms": [form_seed(*f) for f in FORMS],
        "image": image_seeds(),
        "branch_scan": [scan_seed(*s) for s in SCANS],
    }
    for target, seeds in sets.items():
        folder = os.path.join(root, target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for number, data in enumerate(seeds):
            write(folder, "seed%02d" % number, data)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Writes the seed corpus of the fuzz targets (corpus/<target>/seed-*).

The link seeds describe a cartridge that answers as it should, so that the
fuzzer starts from inputs that get deep into each command; see fuzz_link.cpp
for the input layout. Inputs kept from crashes live beside the seeds as
crash-* files and are not touched here.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


# ---- front end: NUL-separated command lines ----
def words(*ws):
    return b"\0".join(w.encode("latin-1") for w in ws)


write("front_end", "dumpram-p2", words("DUMPRAM.EXE", "-p2", "scratch.bin", "1f800000", "400"))
write("front_end", "upload-p-word", words("C:\\QNL3\\UPLOAD.EXE", "-p", "23", "game.bin", "80010000"))
write("front_end", "runexe-slash", words("A:RUNEXE.EXE", "/p3", "demo.exe"))
write("front_end", "p-last", words("/usr/bin/cartver", "-p"))
write("front_end", "hex-words", words("x", "-P1", "0x400", "ABCDEFabcdef12", "", "\xff\x80-"))

# ---- cartlink command line: NUL-separated words too ----
write("cartlink_line", "rom-flash", words("cartlink", "rom", "flash", "new.rom", "--backup", "old.rom", "-p2"))
write("cartlink_line", "get-json", words("/usr/bin/cartlink", "--json", "get", "0x80010000", "400", "-"))
write("cartlink_line", "put-end", words("cartlink", "-q", "--port=4", "put", "--", "-", "ffffff00"))
write("cartlink_line", "classic", words("cartlink", "flashrom", "-p", "3", "--json", "image.bin"))
write("cartlink_line", "bad-numbers", words("cartlink", "get", "0x", "8001g000", "123456789", "\x1b[2J", "0"))
write("cartlink_line", "options", words("cartlink", "--backup=", "--no-verify", "--force", "-h", "--version"))

# ---- EXE header ----
header = bytearray(0x800)
header[0:8] = b"PS-X EXE"
struct.pack_into("<I", header, 0x10, 0x80010000)
struct.pack_into("<I", header, 0x18, 0x80010000)
struct.pack_into("<I", header, 0x1C, 0x100)
write("exe_header", "valid", bytes(header) + bytes(range(256)))
write("exe_header", "magic-only", b"PS-X")
write("exe_header", "short-header", bytes(header[:0x1B]))
write("exe_header", "wrong-magic", b"PS-Y" + bytes(header[4:0x40]))

# ---- cartlink run's loader: PS-X EXE and ELF files ----
exe = bytearray(header) + bytes(range(256)) + b"tail"
struct.pack_into("<II", exe, 0x28, 0x80010100, 0x80)  # memfill right after the text
write("load_image", "exe-memfill-tail", bytes(exe))


def elf(entry, segments):
    """A 32-bit little-endian MIPS executable: (type, vaddr, paddr, data, memsz) each."""
    table = 52 + 32 * len(segments)
    head = bytearray(52)
    head[0:7] = b"\x7fELF\x01\x01\x01"
    struct.pack_into("<HHIIIIIHHHHHH", head, 16, 2, 8, 1, entry, 52, 0, 0, 52, 32,
                     len(segments), 40, 0, 0)
    headers, body = bytearray(), bytearray()
    for kind, vaddr, paddr, data, memsz in segments:
        headers += struct.pack("<8I", kind, table + len(body), vaddr, paddr, len(data), memsz, 7, 4)
        body += data
    return bytes(head + headers + body)


write("load_image", "elf-overlays-bss", elf(0x80010004, [
    (1, 0x80010000, 0x80010000, bytes(range(64)), 64),
    (1, 0x80100000, 0x80030000, b"\x11" * 32, 32),
    (1, 0x80100000, 0x80030020, b"\x22" * 16, 48),
    (4, 0x80020000, 0x80020000, b"note", 4),
    (1, 0x801E0000, 0x801E0000, b"", 0x20000),
]))
write("load_image", "elf-default-script", elf(0x80010000, [
    (1, 0x00400000, 0x00400000, bytes(52), 52),
    (1, 0x80010000, 0x80010000, bytes(16), 16),
]))

# ---- cartlink console's symbol lookup: ELF files with sections ----
def elf_with_symbols(symbols):
    """Header, a string table and a symbol table (name, value) each, and the
    section headers: null, .strtab, .symtab (linked to .strtab)."""
    strings = b"\0" + b"".join(n.encode() + b"\0" for n, _ in symbols)
    table, at = bytearray(16), 1
    for name, value in symbols:
        table += struct.pack("<IIIBBH", at, value, 4, 0x11, 0, 1)
        at += len(name) + 1
    strtab_at = 52
    symtab_at = strtab_at + len(strings)
    sections_at = symtab_at + len(table)
    head = bytearray(52)
    head[0:7] = b"\x7fELF\x01\x01\x01"
    struct.pack_into("<HHIIIIIHHHHHH", head, 16, 2, 8, 1, 0x80010000, 0, sections_at, 0, 52, 32,
                     0, 40, 3, 1)
    sections = bytes(40)
    sections += struct.pack("<10I", 0, 3, 0, 0, strtab_at, len(strings), 0, 0, 1, 0)
    sections += struct.pack("<10I", 0, 2, 0, 0, symtab_at, len(table), 1, 1, 4, 16)
    return bytes(head) + strings + bytes(table) + sections


write("elf_symbol", "console", elf_with_symbols([("start", 0x80010000), ("cartlink_console", 0x80020000)]))
write("elf_symbol", "no-console", elf_with_symbols([("start", 0x80010000)]))
write("elf_symbol", "no-sections", elf(0x80010000, [(1, 0x80010000, 0x80010000, bytes(16), 16)]))

# ---- link: ops, then (status, run) pairs ----
CONNECT, CONNECT_ALT, BEGIN, QUERY, VERSION, ROM_TO_BUF, FLASH, READ, WRITE, EXECUTE = range(10)
SWAP_WORD, SWAP_BYTE, SWAP_NIBBLE, PROBE, PUT, GET, TOGGLE, PLANNED_READS, PLANNED_WRITES = range(10, 19)


def raised(n):
    return ((n << 4) | 0x08) ^ 0x80


def lowered(n):
    return (n << 4) ^ 0x80


class Stream:
    """Status reads of a cartridge that answers every exchange at once."""

    def __init__(self):
        self.pairs = []

    def show(self, status, reads=1):
        while reads > 0:
            step = min(reads, 128)
            self.pairs += [status, step - 1]
            reads -= step

    def long(self, status, units):  # units of 256 reads
        self.pairs += [status, 0x7F + units]

    def probe(self, reply):  # link_probe_nibble: the wait's read, then the reply's
        self.show(raised(reply), 2)

    def nibble(self, reply):  # link_swap_nibble: idle check, wait, reply
        self.show(lowered(0), 1)
        self.show(raised(reply), 2)

    def byte(self, reply):
        self.nibble(reply >> 4)
        self.nibble(reply & 0x0F)

    def prefix(self, command_reply=0):
        self.byte(0x67)
        self.byte(0x74)
        self.byte(command_reply)

    def data(self):
        return bytes(self.pairs)


def link_seed(name, ops, stream, stop=False, batches=0):
    """batches: 0 none, 1 one frame a batch, 2 several frames a batch."""
    assert 1 <= len(ops) <= 8
    head = bytes([(0 if stop else 0x30) | ((len(ops) - 1) << 1) | (0, 0x40, 0xC0)[batches]])
    for kind, a, b in ops:
        head += bytes([kind, a, b])
    write("link", name, head + stream.data())


s = Stream()
s.probe(7)
s.prefix()
s.byte(0x48)
link_seed("connect-query", [(CONNECT, 0, 0), (QUERY, 0, 0)], s)

s = Stream()
s.probe(0); s.probe(0); s.probe(0)
s.byte(0x76)
s.nibble(7)
link_seed("connect-fallback", [(CONNECT, 0, 0)], s)

def version_stream(text):
    s = Stream()
    s.prefix()
    for b in [0x01, 0x02, 0x03, len(text)] + list(text):
        s.byte(b)
    return s


# Buffer length = a + 256 * (b & 1) - 2: room to spare, just too short for
# the terminator, shorter than the record, and the longest record.
link_seed("version", [(VERSION, 34, 0)], version_stream(b"QNL3!"))
link_seed("version-exact", [(VERSION, 11, 0)], version_stream(b"QNL3!"))
link_seed("version-short-buffer", [(VERSION, 8, 0)], version_stream(b"QNL3!"))
link_seed("version-longest", [(VERSION, 2, 1)], version_stream(bytes(range(255))))
link_seed("version-empty", [(VERSION, 7, 0), (QUERY, 0, 0)], version_stream(b""))

s = Stream()
s.prefix()
for _ in range(8):
    s.byte(0)
block = [0xFF, 0x02, 0x10, 0x20]
for b in block:
    s.byte(b)
for _ in range(8):
    s.byte(0)
s.byte(sum(block) % 256)
link_seed("read-block", [(READ, 4, 0), (TOGGLE, 0, 0), (READ, 4, 0)], s)

s = Stream()
s.prefix()
for _ in range(8 + 3 + 8):
    s.byte(0)
s.byte((0 + 7 + 14) % 256)
link_seed("write-block", [(WRITE, 3, 0)], s)

s = Stream()
s.prefix(0)
s.show(lowered(0), 1)
s.long(lowered(0), 40)  # copying takes a while
s.show(raised(0), 2)
s.nibble(0)
link_seed("rom-to-buffer", [(ROM_TO_BUF, 0, 0)], s)

s = Stream()
s.prefix(0)
link_seed("flash-unplugged", [(FLASH, 0, 0), (EXECUTE, 1, 2)], s)
link_seed("flash-stopped", [(FLASH, 0, 0), (SWAP_WORD, 0x12, 0x00)], s, stop=True)

s = Stream()
s.long(raised(0xA), 31)  # the line stays high into the idle wait's budget
s.show(raised(0xA), 255)
s.show(lowered(0xA), 1)
s.show(raised(0xB), 2)
link_seed("put-get-budgets", [(PUT, 5, 1), (GET, 0, 3 | (9 << 3)), (SWAP_BYTE, 0x47, 0x1B)], s)


# ---- remote protocol: a side byte (0 server, 1 client), then frames ----
def frame(tag, body=b""):
    data = tag.encode() + body
    return struct.pack(">I", len(data)) + data


def text(s):
    b = s.encode()
    return struct.pack(">I", len(b)) + b


write("remote_protocol", "server-session", b"\0" +
      frame("H", struct.pack(">I", 1) + text("cartlink 1.0.0") + b"\1" + text("unix:/tmp/c.sock") + text("read,run")) +
      frame("W", struct.pack(">I", 1) + text("rom.bin") + struct.pack(">Q", 524288)) +
      frame("O", b"\2Reading the ROM...\n") +
      frame("P", b"s\1" + struct.pack(">Q", 524288)) + frame("P", b"a" + struct.pack(">I", 4096)) +
      frame("P", b"w" + text("Flashing")) + frame("P", b"x") +
      frame("D", struct.pack(">I", 1) + bytes(range(256))) + frame("C", struct.pack(">I", 1)) +
      frame("E", struct.pack(">I", 0)))
write("remote_protocol", "client-session", b"\1" +
      frame("H", struct.pack(">I", 1) + text("cartlink 1.0.0")) +
      frame("R", struct.pack(">I", 1) + text("ssh:lab") + struct.pack(">I", 3) + text("rom") + text("flash") + text("new.rom")) +
      frame("f", struct.pack(">IiBQ", 1, 0, 1, 16)) + frame("g", struct.pack(">Ii", 1, 0) + b"0123456789abcdef") +
      frame("s", struct.pack(">IiIQQQ", 2, 0, 0o100644, 16, 2049, 12345)) +
      frame("w", struct.pack(">Ii", 3, 0)) + frame("c", struct.pack(">Ii", 3, 28)) +
      frame("K", struct.pack(">I", 2)) + frame("Q", text("done")))
write("remote_protocol", "gdb-stream", b"\1" +
      frame("H", struct.pack(">I", 1) + text("cartlink 1.0.0")) +
      frame("R", struct.pack(">I", 0) + text("ssh:lab") + struct.pack(">I", 2) + text("gdb") + text("--stdio")) +
      frame("B", b"$m80010000,4#56") + frame("B", b"\x03") + frame("B"))
write("remote_protocol", "gdb-stream-server", b"\0" + frame("T") + frame("B", b"+$00000000#80") +
      frame("E", struct.pack(">I", 0)))
write("remote_protocol", "oversized", b"\0" + struct.pack(">I", (1 << 20) + 1) + b"O\1")
write("remote_protocol", "short-text", b"\1" + frame("H", struct.pack(">I", 1) + struct.pack(">I", 99) + b"ab"))


# ---- serve's reading of a request: a mode byte, then NUL-separated words ----
write("serve_request", "request-flash", b"\x10" + words("rom", "flash", "--force", "x.rom"))
write("serve_request", "request-gdb", b"\x10" + words("gdb", "--stdio", "--elf", "p.elf"))
write("serve_request", "request-port", b"\xf0" + words("-p2", "status"))
write("serve_request", "original-command", b"\x01" + words("cartlink", "serve", "--stdio", "unix:/tmp/c.sock"))
write("serve_request", "original-other", b"\x01" + words("/usr/bin/cartlink", "serve", "--stdio", "--allow", "flash"))
write("serve_request", "portspec", b"\x02" + words("1", "unix:/x"))
write("serve_request", "ssh-target", b"\x03" + words("me@lab-pc:2222/parport:parport0"))
write("serve_request", "ssh-option", b"\x03" + words("-oProxyCommand=x/$(id)"))


# ---- cartlink gdb: what a client sends ----
def gdb_frame(payload):
    return b"$" + payload + b"#" + b"%02x" % (sum(payload) & 0xFF)


write("gdb_session", "handshake", b"+" + b"".join(gdb_frame(p) for p in [
    b"qSupported:multiprocess+;swbreak+;hwbreak+", b"vMustReplyEmpty", b"QStartNoAckMode",
    b"Hg0", b"?", b"qAttached", b"g", b"p25", b"m80010000,4", b"mffffffff80010000,100"]))
write("gdb_session", "writes", b"".join(gdb_frame(p) for p in [
    b"M80010000,4:01020304", b"X80010000,0:", b"X80010000,4:}\x03}\x04}]}\x0a",
    b"P25=00000180", b"G" + b"x" * 296 + b"00000180", b"c", b"qRcmd,68656c70", b"D"]))
write("gdb_session", "refused", b"\x03-+" + b"".join(gdb_frame(p) for p in [
    b"Z0,80010000,4", b"s", b"vCont;s:1", b"qRcmd,666f726365206f6e", b"k"]) + b"$g#00")
write("gdb_session", "oversized", gdb_frame(b"M80000000,2000:" + b"0" * 0x4000))


# ---- link, in batches: a job's planned block loops ----
def block_frames(stream, blocks, replies_of_data, checksum):
    """One block frame each: prefix, header, data, trailer, checksum byte."""
    for data in blocks:
        stream.prefix()
        for _ in range(8):
            stream.byte(0)
        for b in replies_of_data(data):
            stream.byte(b)
        for _ in range(8):
            stream.byte(0)
        stream.byte(checksum(data))


def planned(a, b):
    """The blocks of fuzz_link's planned loop for a and b (sizes only)."""
    block = 1 + b
    short_by = (a >> 5) if (a >> 5) < block else 0
    size = (1 + (a & 0x1F)) * block - short_by
    data = bytes((i * 31 + a) & 0xFF for i in range(size))
    return [data[i:i + block] for i in range(0, size, block)]


for batches, name in [(1, "planned-one-frame-batches"), (2, "planned-frame-batches")]:
    s = Stream()
    s.probe(7)
    reads = [bytes(range(16 * i, 16 * i + 16)) for i in range(4)]
    block_frames(s, reads, lambda d: d, lambda d: sum(d) & 0xFF)
    writes = planned(0x22, 0x07)
    block_frames(s, writes, lambda d: bytes(len(d)), lambda d: sum(d) & 0xFF)
    link_seed(name, [(CONNECT, 0, 0), (PLANNED_READS, 0x03, 0x0F), (PLANNED_WRITES, 0x22, 0x07)], s,
              batches=batches)


# ---- cable_batch: frames flag, size, operations, then the status values ----
def batch_seed(name, frames, ops, statuses):
    write("cable_batch", name, bytes([frames, len(ops) & 0xFF, len(ops) >> 8]) + ops + bytes(statuses))


batch_seed("one-frame-exchange", 0, b"LD\x13W\x02\x00RD\x00", [0x80, 0x80, raised(3), raised(3)])
batch_seed("sums-agree", 1, b"HhHhKkR", [raised(n) for n in (1, 2, 3, 4, 4, 6, 0)])
batch_seed("sum-disagrees", 1, b"HhKkHhKkR", [raised(n) for n in (1, 2, 1, 2, 0, 3, 1, 5)] + [0x80])
batch_seed("frame-op-without-frames", 0, b"RHh", [0x80] * 3)
batch_seed("wait-unbounded", 1, b"w\x00\x00N\x05", [0x88] * 20 + [0x80, raised(5)])

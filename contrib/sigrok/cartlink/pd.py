# SPDX-License-Identifier: GPL-2.0-or-later
#
# This file is part of cartlink.
#
# Decoder for the PC parallel port <-> PSX cartridge link. The wire layer
# turns strobe and handshake edges into nibble swaps; a generator that
# follows the PC's side of the protocol turns those into bytes, words and
# commands, the way the PC itself groups them (a byte whose first nibble got
# no reply is one nibble long, a word whose first byte failed is one byte).

import sigrokdecode as srd

# Channel numbers, in the order of `channels` below.
D0, STROBE, LINE, REPLY0 = 0, 4, 5, 6

# What ends or changes a swap while the strobe is high: the strobe falling,
# the handshake line, a reply line, or a data line (see follow_wire).
SWAP_CONDITIONS = [{STROBE: 'f'}, {LINE: 'e'}] + [{REPLY0 + i: 'e'} for i in range(4)] \
    + [{D0 + i: 'e'} for i in range(4)]

# Annotation classes.
A_NIBBLE, A_NIBBLE_FAIL, A_BYTE, A_BYTE_FAIL, A_WAKE, A_PREFIX, A_COMMAND, \
    A_FIELD, A_DATA, A_CHECKSUM, A_RESULT, A_WARNING, A_SUMMARY = range(13)

# Binary output classes.
B_READ, B_WRITE = range(2)

CMD_READ, CMD_WRITE = 0x01, 0x02
CMD_NAMES = {
    0x01: 'read', 0x02: 'write', 0x42: 'rom to ram', 0x55: 'flash',
    0x58: 'exec', 0x65: 'mode', 0x66: 'version',
}

WAKE_NIBBLE, WAKE_ANSWER = 3, 7
# The PC's poll budgets, in status reads: the first probe of a connect, and
# every other wait but the final reply of 'B' and 'U'.
LINK_BUDGET_FIRST, LINK_BUDGET = 0x4000, 0x2000
FALLBACK_BYTE, FALLBACK_V, FALLBACK_G = 0x33, 0x76, 0x67
PREFIX = ((0x47, 0x67), (0x54, 0x74))   # ('G', 'g'), ('T', 't')


def mode_name(mode):
    if mode == 0x48:
        return 'reflash tool'
    if mode == 0x01:
        return 'not in a game'
    return 'game running'


def char(b):
    return "'%s'" % chr(b) if 0x20 <= b < 0x7f else ''


class Swap:
    '''One nibble swap: the PC's nibble and the cartridge's reply (None when
    the handshake line did not rise before the strobe fell).'''
    __slots__ = ('ss', 'es', 'pc', 'reply', 'stale', 'collapsed', 'seen')

    def __init__(self, ss, pc):
        self.ss, self.es, self.pc, self.reply = ss, ss, pc, None
        self.stale = False      # the line was still up from the swap before
        self.collapsed = False  # offered with no strobe edge in the trace
        self.seen = None        # the status read that first showed the reply


class Byte:
    '''One byte exchange. pc and reply are None where a nibble failed.'''
    __slots__ = ('ss', 'es', 'pc', 'reply')

    def __init__(self, ss, es, pc, reply):
        self.ss, self.es, self.pc, self.reply = ss, es, pc, reply

    @property
    def ok(self):
        return self.reply is not None


class Word:
    __slots__ = ('ss', 'es', 'pc', 'ok')

    def __init__(self, first, second):
        self.ss = first.ss
        self.es = (second or first).es
        self.ok = first.ok and second is not None and second.ok
        self.pc = None
        if first.pc is not None and second is not None and second.pc is not None:
            self.pc = first.pc << 8 | second.pc


class Decoder(srd.Decoder):
    api_version = 3
    id = 'cartlink'
    name = 'cartlink'
    longname = 'PSX cartridge link (parallel port)'
    desc = 'Nibble link and commands between a PC parallel port and a PSX cartridge.'
    license = 'gplv2+'
    inputs = ['logic']
    outputs = []
    tags = ['PC', 'Retro computing']
    channels = (
        {'id': 'D0', 'name': 'D0', 'desc': 'PC nibble bit 0 (pin 2)'},
        {'id': 'D1', 'name': 'D1', 'desc': 'PC nibble bit 1 (pin 3)'},
        {'id': 'D2', 'name': 'D2', 'desc': 'PC nibble bit 2 (pin 4)'},
        {'id': 'D3', 'name': 'D3', 'desc': 'PC nibble bit 3 (pin 5)'},
        {'id': 'D4_strobe', 'name': 'D4_strobe', 'desc': 'PC strobe (pin 6)'},
        {'id': 'nError_handshake', 'name': 'nError_handshake',
         'desc': 'Cartridge handshake line (pin 15)'},
        {'id': 'Select_reply0', 'name': 'Select_reply0', 'desc': 'Reply bit 0 (pin 13)'},
        {'id': 'PaperEnd_reply1', 'name': 'PaperEnd_reply1', 'desc': 'Reply bit 1 (pin 12)'},
        {'id': 'nAck_reply2', 'name': 'nAck_reply2', 'desc': 'Reply bit 2 (pin 10)'},
        {'id': 'Busy_reply3', 'name': 'Busy_reply3',
         'desc': 'Reply bit 3 (pin 11, the level on the cable)'},
    )
    annotations = (
        ('nibble', 'Nibble swap'),
        ('nibble-fail', 'Nibble without reply'),
        ('byte', 'Byte exchange'),
        ('byte-fail', 'Failed byte exchange'),
        ('wake', 'Wake-up'),
        ('prefix', 'Command prefix'),
        ('command', 'Command'),
        ('field', 'Frame field'),
        ('data', 'Data byte'),
        ('checksum', 'Checksum'),
        ('result', 'Reply'),
        ('warning', 'Warning'),
        ('summary', 'Summary line'),
    )
    annotation_rows = (
        ('nibbles', 'Nibble swaps', (A_NIBBLE, A_NIBBLE_FAIL)),
        ('bytes', 'Bytes', (A_BYTE, A_BYTE_FAIL)),
        ('fields', 'Fields', (A_PREFIX, A_FIELD, A_DATA, A_CHECKSUM, A_RESULT)),
        ('commands', 'Commands', (A_WAKE, A_COMMAND)),
        ('warnings', 'Warnings', (A_WARNING,)),
        ('summary', 'Summary', (A_SUMMARY,)),
    )
    options = (
        {'id': 'timing', 'desc': 'Trace time unit', 'default': 'auto',
         'values': ('auto', 'status reads', 'other')},
    )
    binary = (
        ('read', 'Data of each block read from the PSX'),
        ('write', 'Data of each block written to the PSX'),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        self.last_block = None      # (command, address, length, checksum ok)
        self.frame_ss = None        # start of the frame in progress, if any
        self.frame_name = None
        self.pending = None         # the swap in progress on the wire
        self.probing = False        # the last swap was a probe not answered 7
        self.probes_unanswered = 0  # how many probes in a row were not answered 7
        self.timing_warned = False
        self.samplerate = None
        self.timed = True

    def metadata(self, key, value):
        if key == srd.SRD_CONF_SAMPLERATE:
            self.samplerate = value

    def read_timed(self):
        '''Whether one time unit is one status read. cartsim's traces count
        status reads as nanoseconds (a rate of 1 GHz); the PC's own traces
        (CARTLINK_TRACE) and logic analysers give real time.'''
        timing = self.options['timing']
        if timing != 'auto':
            return timing == 'status reads'
        return self.samplerate == 1000000000

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)
        self.out_binary = self.register(srd.OUTPUT_BINARY)

    # --- output helpers -------------------------------------------------

    def ann(self, ss, es, cls, texts):
        self.put(ss, es, self.out_ann, [cls, texts])

    def summary(self, ss, es, line):
        self.ann(ss, es, A_SUMMARY, [line])

    def warn(self, ss, es, text, short=None):
        self.ann(ss, es, A_WARNING, [text] + ([short] if short else []))
        self.summary(ss, es, 'warning: ' + text)

    # --- wire layer -----------------------------------------------------

    @staticmethod
    def nibble_of(pins, first):
        return sum(pins[first + i] << i for i in range(4))

    def decode(self):
        self.timed = self.read_timed()
        parser = self.protocol()
        next(parser)
        try:
            self.follow_wire(parser)
        except EOFError:
            pass
        finally:
            self.end_of_trace()

    def end_of_trace(self):
        # Reached when the library ends decode() at the end of the input: a
        # frame or a swap still open there was cut by the end of the trace.
        if self.frame_ss is not None:
            self.warn(self.frame_ss, self.samplenum,
                      'trace ends inside %s' % self.frame_name, 'cut')
        elif self.pending is not None:
            self.warn(self.pending.ss, self.samplenum,
                      'trace ends inside a nibble swap', 'cut')

    def follow_wire(self, parser):
        pins = self.wait()
        swap = None
        if pins[STROBE]:
            swap = self.begin_swap(pins)
        while True:
            self.pending = swap
            if swap is None:
                pins = self.wait([{STROBE: 'r'}, {LINE: 'r'}])
                if self.matched[0]:
                    swap = self.begin_swap(pins)
                elif pins[LINE]:
                    # Raised with no nibble offered: an answer that came after
                    # the PC had given up waiting for it.
                    self.warn(self.samplenum, self.samplenum,
                              'reply out of step: handshake line rose with no nibble offered',
                              'late reply')
                continue
            pins = self.wait(SWAP_CONDITIONS)
            if not self.matched[0] and any(self.matched[6:10]):
                # The nibble changed under a high strobe: the PC dropped the
                # strobe and offered a new nibble with no status read between
                # the two writes (a wake-up probe right after a command), so
                # the trace, sampled at status reads, shows no strobe edge.
                swap.es = self.samplenum
                self.finish_swap(swap, parser)
                swap = self.begin_swap(pins)
                swap.collapsed = True
                swap.seen = self.samplenum + 1
                continue
            if pins[LINE] and not any(self.matched[:2]) and swap.pc == WAKE_NIBBLE \
                    and swap.reply is not None and not swap.stale:
                # New reply levels under a line that stayed up: a further
                # wake-up probe that the trace shows no edge for.
                swap.es = self.samplenum
                self.finish_swap(swap, parser)
                swap = Swap(self.samplenum, WAKE_NIBBLE)
                swap.collapsed = True
                swap.seen = self.samplenum
                swap.reply = self.nibble_of(pins, REPLY0)
                continue
            if pins[LINE]:
                # With no status read between the two swaps the line has no
                # chance to show low: a new reply shows only as new levels.
                if self.matched[1] or (swap.collapsed and any(self.matched[2:6])):
                    swap.stale = False
                    swap.seen = self.samplenum
                swap.reply = self.nibble_of(pins, REPLY0)
            elif not swap.stale and swap.reply is not None and not self.matched[0] \
                    and swap.pc == WAKE_NIBBLE:
                # The line fell under a high strobe after a wake-up reply: the
                # PC offered the next probe, and the cartridge let go of the
                # line before it answered late.
                swap.es = self.samplenum
                self.finish_swap(swap, parser)
                swap = Swap(self.samplenum, WAKE_NIBBLE)
                swap.collapsed = True
                continue
            elif not swap.stale and swap.reply is not None and not self.matched[0]:
                self.warn(self.samplenum, self.samplenum,
                          'handshake line fell before the PC took the reply', 'early drop')
            elif swap.stale:
                # The old reply was withdrawn; a new one is still to come.
                swap.stale = False
                swap.reply = None
            if self.matched[0]:
                swap.es = self.samplenum
                self.finish_swap(swap, parser)
                swap = None

    def finish_swap(self, swap, parser):
        '''Hands a swap on, split into the wake-up probes it holds. The PC
        drops the strobe one status read after the one that saw the line up;
        a probe offered right after it (no status read between the writes)
        finds the line still up with the same reply, so in the trace, one
        sample per status read, each further probe adds two reads to the
        strobe's high time and nothing else.'''
        parts = [swap]
        read_timed = self.timed
        if read_timed and swap.pc != WAKE_NIBBLE and swap.seen is not None \
                and swap.es - swap.seen != 1 and not self.timing_warned:
            # Only probes may hold more than one read after the reply.
            self.timing_warned = True
            self.warn(swap.ss, swap.es, 'the trace does not look timed in status reads; '
                      'decode it with the option timing=other', 'timing')
        if read_timed and swap.pc == WAKE_NIBBLE and swap.reply is not None \
                and swap.seen is not None and not swap.stale:
            hidden = (swap.es - swap.seen - 1) // 2
            if hidden > 0:
                swap.es = swap.seen + 1
                for i in range(hidden):
                    p = Swap(swap.seen + 1 + 2 * i, WAKE_NIBBLE)
                    p.es = p.ss + 2
                    p.reply = swap.reply
                    p.collapsed = True
                    parts.append(p)
        if read_timed and swap.pc == WAKE_NIBBLE and swap.reply is None \
                and swap.es - swap.ss > LINK_BUDGET * 3 // 2:
            # Longer than any one wait of a nibble swap: probes.
            parts = self.split_unanswered_probes(swap)
        for p in parts:
            self.end_swap(p)
            parser.send(p)
        # Whether the next nibble 3 may be a further probe of the same connect.
        last = parts[-1]
        self.probing = last.pc == WAKE_NIBBLE and last.reply != WAKE_ANSWER \
            and (last.collapsed or self.probing or last.ss == 0)
        self.probes_unanswered = self.probes_unanswered + len(parts) if self.probing else 0

    def split_unanswered_probes(self, swap):
        '''Probes that got no reply run together too: each lasts its whole
        poll budget, LINK_BUDGET_FIRST reads for the first of a connect and
        LINK_BUDGET for the others, and a connect makes at most three.'''
        first = not self.probing
        budgets = round((swap.es - swap.ss) / LINK_BUDGET)
        count = budgets - 1 if first else budgets
        count = max(1, min(count, 3 - self.probes_unanswered))
        parts = []
        ss = swap.ss
        for i in range(count):
            p = Swap(ss, WAKE_NIBBLE)
            p.collapsed = swap.collapsed or i > 0
            ss += LINK_BUDGET_FIRST if first and i == 0 else LINK_BUDGET
            p.es = swap.es if i == count - 1 else ss
            parts.append(p)
            ss = p.es
        return parts

    def begin_swap(self, pins):
        swap = Swap(self.samplenum, self.nibble_of(pins, D0))
        if pins[LINE]:
            swap.stale = True
            swap.reply = self.nibble_of(pins, REPLY0)
        return swap

    def end_swap(self, s):
        if s.reply is None:
            self.ann(s.ss, s.es, A_NIBBLE_FAIL,
                     ['PC %X, no reply' % s.pc, '%X/-' % s.pc])
            self.warn(s.ss, s.es, 'handshake did not complete: no reply to nibble %X' % s.pc,
                      'no reply')
            return
        self.ann(s.ss, s.es, A_NIBBLE,
                 ['PC %X, cartridge %X' % (s.pc, s.reply), '%X/%X' % (s.pc, s.reply)])
        # The PC offers a wake-up probe without waiting for the line to fall;
        # in a trace of real time the line shows the level of the last status
        # read, which need not be its level when the probe went up.
        if s.stale and not s.collapsed and (self.timed or s.pc != WAKE_NIBBLE):
            self.warn(s.ss, s.es, 'reply out of step: handshake line was still up '
                      'from the previous swap when nibble %X was offered' % s.pc, 'stale')

    # --- protocol layer (a generator fed one swap at a time) ------------

    def swap(self):
        s = yield
        return s

    def byte(self, first=None):
        high = first if first is not None else (yield from self.swap())
        if high.reply is None:
            b = Byte(high.ss, high.es, None, None)
            self.ann(b.ss, b.es, A_BYTE_FAIL, ['PC %Xx, no reply' % high.pc, 'fail'])
            return b
        low = yield from self.swap()
        pc = high.pc << 4 | low.pc
        if low.reply is None:
            b = Byte(high.ss, low.es, pc, None)
            self.ann(b.ss, b.es, A_BYTE_FAIL, ['PC %02X, no reply' % pc, 'fail'])
            return b
        b = Byte(high.ss, low.es, pc, high.reply << 4 | low.reply)
        self.ann(b.ss, b.es, A_BYTE,
                 [('PC %02X %s, cartridge %02X %s' % (pc, char(pc), b.reply, char(b.reply)))
                  .replace('  ', ' ').strip(), '%02X/%02X' % (pc, b.reply)])
        return b

    def word(self):
        first = yield from self.byte()
        if not first.ok:
            return Word(first, None)
        second = yield from self.byte()
        return Word(first, second)

    def protocol(self):
        refused_probes = 0
        fallback_left = 0
        while True:
            s = yield from self.swap()
            if s.pc == WAKE_NIBBLE and fallback_left == 0:
                # A one-shot wake-up probe.
                if s.reply == WAKE_ANSWER:
                    refused_probes = 0
                    self.ann(s.ss, s.es, A_WAKE, ['wake-up: answered', 'wake'])
                    self.summary(s.ss, s.es, 'wake')
                    continue
                refused_probes += 1
                if s.reply is None:
                    self.ann(s.ss, s.es, A_WAKE, ['wake-up: no reply', 'wake?'])
                else:
                    self.ann(s.ss, s.es, A_WAKE, ['wake-up refused (%X)' % s.reply, 'refused'])
                    self.summary(s.ss, s.es, 'wake refused (reply %X)' % s.reply)
                if refused_probes >= 3:
                    # After three probes the PC tries the fallback byte twice.
                    fallback_left = 2
                    refused_probes = 0
                continue
            if s.pc == WAKE_NIBBLE:
                fallback_left -= 1
                if (yield from self.fallback(s)):
                    fallback_left = 0
                continue
            fallback_left = 0
            refused_probes = 0
            yield from self.command(s)

    def fallback(self, first):
        b = yield from self.byte(first)
        reply = b.reply
        es = b.es
        if reply == FALLBACK_V:
            s = yield from self.swap()
            es = s.es
            reply = None if s.reply is None else 0x60 | s.reply
        if reply == FALLBACK_G:
            self.ann(b.ss, es, A_WAKE, ['fallback wake-up: answered', 'fallback'])
            self.summary(b.ss, es, 'wake fallback')
            return True
        if b.ok and b.reply != FALLBACK_V:
            self.ann(b.ss, es, A_WAKE, ['fallback wake-up refused (%02X)' % b.reply, 'refused'])
            self.summary(b.ss, es, 'wake fallback refused (reply %02X)' % b.reply)
        else:
            self.ann(b.ss, es, A_WAKE, ['fallback wake-up failed', 'failed'])
            self.warn(b.ss, es, 'fallback wake-up failed')
        return False

    def prefix(self, first):
        '''The 'G' 'T' prefix; returns the start sample, or None if it failed.'''
        ss = first.ss
        for i, (sent, answer) in enumerate(PREFIX):
            b = yield from self.byte(first if i == 0 else None)
            if b.pc is not None and b.pc != sent:
                self.warn(b.ss, b.es, 'out of step: PC sent %02X where a command prefix '
                          'byte %02X was due' % (b.pc, sent), 'out of step')
                return None
            if not b.ok:
                self.warn(b.ss, b.es, "command prefix failed at '%s'" % chr(sent), 'prefix')
                return None
            if b.reply != answer:
                self.warn(b.ss, b.es, "reply out of step: '%s' answered %02X instead of '%s'"
                          % (chr(sent), b.reply, chr(answer)), 'prefix refused')
                return None
        self.ann(ss, b.es, A_PREFIX, ["prefix 'G' 'T'", 'GT'])
        return ss

    def open_frame(self, ss, name):
        self.frame_ss, self.frame_name = ss, name

    def close_frame(self, ss, es, cls_text, line=None):
        self.ann(ss, es, A_COMMAND, cls_text)
        if line is not None:
            self.summary(ss, es, line)
        self.frame_ss = self.frame_name = None

    def cut(self, ss, es, what, where):
        self.ann(ss, es, A_COMMAND, ['%s cut short' % what, 'cut'])
        self.warn(ss, es, '%s cut short at %s' % (what, where), 'cut short')
        self.frame_ss = self.frame_name = None

    def command(self, first):
        ss = yield from self.prefix(first)
        if ss is None:
            return
        self.open_frame(ss, 'a command')
        b = yield from self.byte()
        if not b.ok:
            self.cut(ss, b.es, 'command', 'the command byte')
            return
        cmd = b.pc
        name = CMD_NAMES.get(cmd)
        self.ann(b.ss, b.es, A_FIELD, ['command %02X %s' % (cmd, name or 'unknown'),
                                       '%02X' % cmd])
        self.frame_name = "command '%s'" % name if name else 'command %02X' % cmd
        if cmd in (CMD_READ, CMD_WRITE):
            yield from self.block(ss, cmd)
        elif cmd == 0x58:
            yield from self.execute(ss)
        elif cmd == 0x65:
            m = yield from self.byte()
            if not m.ok:
                self.cut(ss, m.es, 'mode query', 'the mode byte')
                return
            self.ann(m.ss, m.es, A_RESULT, ['mode %02X: %s' % (m.reply, mode_name(m.reply)),
                                            '%02X' % m.reply])
            self.close_frame(ss, m.es, ['mode query: %02X (%s)' % (m.reply, mode_name(m.reply)),
                                        'mode %02X' % m.reply],
                             'mode %02x (%s)' % (m.reply, mode_name(m.reply)))
        elif cmd == 0x66:
            yield from self.version(ss)
        elif cmd in (0x42, 0x55):
            yield from self.rom_command(ss, cmd, b)
        else:
            self.close_frame(ss, b.es, ['unknown command %02X' % cmd, '?%02X' % cmd],
                             'unknown command %02x' % cmd)

    def version(self, ss):
        record = []
        for i in range(4):
            h = yield from self.byte()
            record.append(h.reply if h.ok else 0xFF)
        if not h.ok:
            self.cut(ss, h.es, 'version record', 'its fourth header byte')
            return
        head_es = h.es
        text = bytearray()
        failed_text = []
        text_ss = None
        for i in range(record[3]):
            t = yield from self.byte()
            text_ss = t.ss if text_ss is None else text_ss
            text.append(t.reply if t.ok else 0xFF)
            failed_text.append(not t.ok)
            if not t.ok:
                self.warn(t.ss, t.es, 'version text byte %d failed' % i, 'text')
        head = ''.join('%02x' % v for v in record)
        self.ann(ss, head_es, A_FIELD, ['version header %s, %d text bytes' % (head, record[3]),
                                        head])
        shown = text.decode('latin-1').replace('\\', '\\\\').replace('"', '\\"')
        shown = ''.join(c if ' ' <= c <= '~' else '\\x%02x' % ord(c) for c in shown)
        es = head_es
        if text_ss is not None:
            es = t.es
            self.ann(text_ss, es, A_RESULT, ['text "%s"' % shown, '"%s"' % shown])
        line = 'version %s "%s"' % (head, shown)
        failed = sum(1 for i in range(record[3]) if failed_text[i])
        if failed:
            line += ' (%d text bytes failed)' % failed
        self.close_frame(ss, es, [line, 'version'], line)

    def rom_command(self, ss, cmd, command_byte):
        what = 'rom to ram' if cmd == 0x42 else 'flash'
        answer = command_byte.reply
        if answer != 0:
            self.close_frame(ss, command_byte.es, ['%s refused: %02X' % (what, answer), 'refused'],
                             '%s refused %02x' % (what, answer))
            return
        f = yield from self.byte()
        if not f.ok:
            self.cut(ss, f.es, what, 'its final reply')
            return
        self.ann(f.ss, f.es, A_RESULT, ['final reply %02X' % f.reply, '%02X' % f.reply])
        line = '%s ok' % what if f.reply == 0 else '%s status %02x' % (what, f.reply)
        self.close_frame(ss, f.es, [line, what], line)

    def execute(self, ss):
        hi = yield from self.word()
        if not hi.ok:
            self.cut(ss, hi.es, 'execute', 'the first address word')
            return
        lo = yield from self.word()
        if not lo.ok:
            self.cut(ss, lo.es, 'execute', 'the second address word')
            return
        address = hi.pc << 16 | lo.pc
        self.ann(hi.ss, lo.es, A_FIELD, ['address %08X' % address, '%08X' % address])
        self.close_frame(ss, lo.es, ['execute at %08X' % address, 'exec'],
                         'exec %08x' % address)

    def block(self, ss, cmd):
        what = 'read' if cmd == CMD_READ else 'write'
        hi = yield from self.word()
        if not hi.ok:
            self.cut(ss, hi.es, what, 'the first address word')
            return
        # The second address word, the zero word and the length word are not
        # examined by the PC: a failure there does not end the frame.
        rest = []
        for i in range(3):
            w = yield from self.word()
            rest.append(w)
            if not w.ok:
                self.warn(w.ss, w.es, '%s header word %d failed; the PC goes on' % (what, i + 2),
                          'header')
        lo, _, length_word = rest
        if length_word.pc is None or lo.pc is None:
            self.warn(ss, length_word.es, 'the block header is incomplete; '
                      'the frame cannot be followed', 'lost')
            self.frame_ss = self.frame_name = None
            return
        address = hi.pc << 16 | lo.pc
        length = length_word.pc
        if length >= 0x8000:
            length = 0      # a negative length sends no data bytes
        self.frame_name = '%s %08x+%d' % (what, address, length)
        self.ann(hi.ss, lo.es, A_FIELD, ['address %08X' % address, '%08X' % address])
        self.ann(rest[1].ss, length_word.es, A_FIELD, ['length %d' % length_word.pc,
                                                      '%d' % length_word.pc])
        data = bytearray()
        total = 0
        for i in range(length):
            d = yield from self.byte()
            if not d.ok:
                self.cut(ss, d.es, '%s %08x+%d' % (what, address, length), 'data byte %d' % i)
                return
            value = d.reply if cmd == CMD_READ else d.pc
            data.append(value)
            total = (total + value) & 0xFF
            self.ann(d.ss, d.es, A_DATA, ['%08X: %02X' % (address + i, value), '%02X' % value])
        trailer_ss = None
        for i in range(4):
            w = yield from self.word()
            trailer_ss = w.ss if trailer_ss is None else trailer_ss
            if not w.ok:
                self.warn(w.ss, w.es, '%s trailer word %d failed; the PC goes on' % (what, i + 1),
                          'trailer')
        self.ann(trailer_ss, w.es, A_FIELD, ['trailer', 'T'])
        c = yield from self.byte()
        if not c.ok:
            self.cut(ss, c.es, '%s %08x+%d' % (what, address, length), 'the checksum byte')
            return
        ok = c.reply == total
        self.ann(c.ss, c.es, A_CHECKSUM,
                 ['checksum: cartridge %02X, data %02X, %s' % (c.reply, total,
                                                              'agree' if ok else 'MISMATCH'),
                  '%02X %s' % (c.reply, 'ok' if ok else 'bad')])
        # Only accepted blocks: a block whose checksum disagreed is sent
        # again, so the binary output of a job is its file, retries or not.
        if length and c.reply == total:
            self.put(ss, c.es, self.out_binary, [B_READ if cmd == CMD_READ else B_WRITE,
                                                bytes(data)])
        key = (cmd, address, length)
        retry = self.last_block is not None and self.last_block[:3] == key \
            and not self.last_block[3]
        self.last_block = key + (ok,)
        details = ['retry'] if retry else []
        if ok:
            details.append('checksum %02x' % total)
        else:
            details.append('cartridge %02x, data %02x' % (c.reply, total))
        verdict = ('checksum ok' if cmd == CMD_WRITE else 'ok') if ok else 'bad checksum'
        line = '%s %08x+%d %s (%s)' % (what, address, length, verdict, '; '.join(details))
        self.close_frame(ss, c.es, ['%s %08X+%d, %s' % (what, address, length, verdict),
                                    what], line)
        if retry:
            self.warn(ss, c.es, 'retried block %s %08x+%d' % (what, address, length), 'retry')
        if not ok:
            self.warn(c.ss, c.es, 'checksum mismatch in %s %08x+%d: cartridge %02x, data %02x'
                      % (what, address, length, c.reply, total), 'checksum')

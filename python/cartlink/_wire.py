# SPDX-License-Identifier: GPL-2.0-or-later
"""The messages of cartlink's remote protocol (docs/remote.md), client side.

Every message is a 4-byte big-endian length, then a tag byte and its fields.
Decoding checks every field and the length: a message that does not fill
its frame exactly, or a tag the client does not know, is a ProtocolError.
"""

import struct

VERSION = 1
MAX_MESSAGE = 1 << 20
MAX_TEXT = 65536
MAX_READ = 1048000


class ProtocolError(Exception):
    """The server broke the protocol; the session cannot go on."""


class _Fields:
    def __init__(self, body):
        self._body = body
        self._at = 0

    def _take(self, n):
        if self._at + n > len(self._body):
            raise ProtocolError('a message shorter than its fields')
        part = self._body[self._at:self._at + n]
        self._at += n
        return part

    def u8(self):
        return self._take(1)[0]

    def u32(self):
        return struct.unpack('>I', self._take(4))[0]

    def i32(self):
        return struct.unpack('>i', self._take(4))[0]

    def u64(self):
        return struct.unpack('>Q', self._take(8))[0]

    def text(self):
        n = self.u32()
        if n > MAX_TEXT:
            raise ProtocolError('a text longer than 65536 bytes')
        raw = self._take(n)
        if 0 in raw:
            raise ProtocolError('a text with a NUL byte')
        return bytes(raw).decode('utf-8', 'surrogateescape')

    def rest(self):
        part = self._body[self._at:]
        self._at = len(self._body)
        return bytes(part)

    def end(self):
        if self._at != len(self._body):
            raise ProtocolError('a message longer than its fields')


# The server's messages, as tuples: (tag, field, ...).
_PROGRESS = {
    's': lambda f: (f.u8(), f.u64()),
    'a': lambda f: (f.u32(),),
    'c': lambda f: (),
    'e': lambda f: (),
    'w': lambda f: (f.text(),),
    'x': lambda f: (),
}

_SERVER = {
    'H': lambda f: (f.u32(), f.text(), f.u8(), f.text(), f.text()),
    'O': lambda f: (f.u8(), f.rest()),
    'F': lambda f: (f.u32(), f.text()),
    'G': lambda f: (f.u32(), f.u32()),
    'S': lambda f: (f.u32(), f.text(), f.u8()),
    'W': lambda f: (f.u32(), f.text(), f.u64()),
    'A': lambda f: (f.u32(), f.text()),
    'D': lambda f: (f.u32(), f.rest()),
    'C': lambda f: (f.u32(),),
    'X': lambda f: (f.u32(),),
    'E': lambda f: (f.i32(),),
    'Q': lambda f: (f.text(),),
}


def decode(body):
    """One server message (its bytes after the length) as a tuple."""
    if not body:
        raise ProtocolError('an empty message')
    tag = chr(body[0])
    fields = _Fields(memoryview(body)[1:])
    if tag == 'P':
        event = chr(fields.u8())
        if event not in _PROGRESS:
            raise ProtocolError("an unknown progress event '%s'" % event)
        message = ('P', event) + _PROGRESS[event](fields)
    elif tag in _SERVER:
        message = (tag,) + _SERVER[tag](fields)
    else:
        raise ProtocolError("an unknown message '%s'" % tag)
    fields.end()
    return message


def _text(value):
    raw = value.encode('utf-8', 'surrogateescape')
    if len(raw) > MAX_TEXT or b'\0' in raw:
        raise ValueError('a word or path too long or with a NUL byte: %r' % value)
    return struct.pack('>I', len(raw)) + raw


def frame(tag, payload=b''):
    body = tag.encode() + payload
    if len(body) > MAX_MESSAGE:
        raise ValueError('a message over 1 MiB')
    return struct.pack('>I', len(body)) + body


def hello(program):
    return frame('H', struct.pack('>I', VERSION) + _text(program))


def request(words, progress, label):
    payload = struct.pack('>I', 1 if progress else 0) + _text(label)
    payload += struct.pack('>I', len(words)) + b''.join(_text(w) for w in words)
    return frame('R', payload)


def opened_input(ident, error, size=None):
    return frame('f', struct.pack('>IiBQ', ident, error, 0 if size is None else 1, size or 0))


def input_read(ident, error, data=b''):
    return frame('g', struct.pack('>Ii', ident, error) + data)


def stat_result(ident, error, mode=0, device=0, inode=0):
    return frame('s', struct.pack('>IiIQQ', ident, error, mode, device, inode))


def output_opened(ident, error):
    return frame('w', struct.pack('>Ii', ident, error))


def committed(ident, error):
    return frame('c', struct.pack('>Ii', ident, error))


def stop(signal_number):
    return frame('K', struct.pack('>I', signal_number))


def quit(reason):
    return frame('Q', _text(reason))

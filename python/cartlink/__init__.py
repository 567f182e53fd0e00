# SPDX-License-Identifier: GPL-2.0-or-later
"""Drive a PlayStation cartridge from Python, through the cartlink command.

    import cartlink

    with cartlink.Cartridge() as cart:          # LPT1, or device='unix:...', 'ssh:host'
        print(cart.status().mode_name)
        rom = cart.rom_backup().data            # 524288 bytes, nothing on disk
        cart.put(0x80010000, b'hello')
        print(cart.get(0x80010000, 5).data)

A Cartridge starts one `cartlink serve --stdio` (or, for an ssh: device,
that command on the machine with the port) and runs every job of the
session over it: the port is woken and held once, not once per job. Each
method runs the command of the same name, with the same checks and
messages, and returns a Result whose attributes are the fields of that
command's JSON object (cartlink(1), section JSON; the schema
/usr/share/cartlink/cartlink-result.schema.json). A job that does not end
in "done" raises an Error carrying the same message and the Result.

Files stay with the caller: data given as bytes is sent from memory, and
data read comes back as bytes in Result.data; nothing is written to disk
unless a path is given.
"""

import json
import os
import shutil

from . import _fields, _session
from ._session import SessionBroken

__version__ = '0.1.0'

__all__ = ['Cartridge', 'Result', 'Error', 'UsageError', 'LinkError', 'RefusedError',
           'Interrupted']


class Result:
    """The JSON object of one job, its fields as attributes (result.mode,
    result.device, ...) with the JSON's types (int, str, bool, list, dict,
    None); data holds the bytes read by get and rom_backup, backup the ROM
    as it was before rom_flash. fields is the whole object. Each method's
    docstring lists its command's fields, from the installed schema."""

    def __init__(self, fields, data=None, backup=None):
        self.fields = fields
        self.data = data
        self.backup = backup

    def __getattr__(self, name):
        try:
            return self.fields[name]
        except KeyError:
            raise AttributeError(name) from None

    def __getitem__(self, name):
        return self.fields[name]

    def __dir__(self):
        return sorted(set(super().__dir__()) | set(self.fields))

    def __repr__(self):
        shown = ', '.join('%s=%r' % item for item in self.fields.items())
        return 'Result(%s)' % shown


class Error(Exception):
    """A job that did not end in "done": message is the line the command
    line prints, status its exit status, result the Result (None when the
    session broke before the job's object came)."""

    def __init__(self, message, status=1, result=None):
        super().__init__(message)
        self.message = message
        self.status = status
        self.result = result


class UsageError(Error):
    """The command or its options were refused before the port was touched
    (exit status 2), including a class of job the server does not allow."""


class LinkError(Error):
    """The cartridge did not answer, the link or the session broke."""


class RefusedError(Error):
    """The cartridge or the input refused the job: the wrong program running
    (reflash tool or game), or a file that must not be loaded or flashed."""


class Interrupted(Error):
    """The job stopped on a stop request (KeyboardInterrupt), as a local
    Ctrl-C stops it: result.rom_state says what a stopped rom_flash left,
    and result.backup holds the ROM as it was once it was read."""


_KINDS = {
    'usage': UsageError,
    'link_failed': LinkError,
    'wrong_mode': RefusedError,
    'bad_input': RefusedError,
    'interrupted': Interrupted,
}


def _hex(number):
    if not isinstance(number, int) or number < 0:
        raise ValueError('an address or size is a non-negative int: %r' % (number,))
    return '%x' % number


def _find_program():
    own = os.environ.get('CARTLINK')
    if own:
        return own
    found = shutil.which('cartlink')
    if not found:
        raise FileNotFoundError('cartlink is not on PATH (install cartlink, or set CARTLINK)')
    return found


class Cartridge:
    """A session with the cartridge on one port.

    device: a port as -P takes it ("unix:/tmp/cart.sock", "parport:parport0",
    "ssh:[USER@]HOST[:PORT][/PORTSPEC]"); port: the LPT number as -p takes
    it; neither: LPT1. on_progress(phase, done, total) is called for every
    job of the session, as its progress line would be drawn: phase is what
    the job said it is doing ("Reading the ROM") or what it waits for
    ("Flashing"), done the bytes so far, total the bytes in all (None when
    not known). program: the cartlink command (default: $CARTLINK, else
    cartlink on PATH). Use it as a context manager, or call close()."""

    def __init__(self, device=None, port=None, on_progress=None, program=None):
        self.on_progress = on_progress
        self._session = None
        self._where = (program or _find_program(), device, port)
        self._closed = False
        self._open()

    def _open(self):
        try:
            self._session = _session.Session(*self._where)
        except SessionBroken as e:
            raise LinkError(str(e)) from None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Ends the session: the server process exits and the port is free."""
        self._closed = True
        self._end()

    def __del__(self):
        # A Cartridge dropped unclosed (a script's last line, the end of the
        # interpreter) still ends its server and waits for it, as a file
        # dropped open is still closed.
        try:
            if not getattr(self, '_closed', True):
                self.close()
        except Exception:
            pass

    def _end(self):
        if self._session is not None:
            self._session.close()
            self._session = None

    @property
    def allowed(self):
        """The classes of job the server allows: read, write, run, flash."""
        return list(self._session.allowed) if self._session else []

    # ---- the jobs ------------------------------------------------------------

    def status(self, on_progress=None):
        """The mode byte and the version record (cartlink status)."""
        return self._job(['status'], on_progress=on_progress)

    def doctor(self, on_progress=None):
        """The checks between this port and the cartridge (cartlink doctor);
        a failing check raises Error, its result holding every check."""
        return self._job(['doctor'], on_progress=on_progress)

    def get(self, address, size, on_progress=None):
        """size bytes of PSX memory at address, as Result.data."""
        name = self._name('memory read')
        return self._job(['get', _hex(address), _hex(size), name], outputs={name: None},
                         data=name, on_progress=on_progress)

    def put(self, address, data, force=False, on_progress=None):
        """data (bytes, or the path of a file) into PSX memory at address."""
        words, inputs = self._input(data, 'data')
        return self._job(['put', words, _hex(address)] + (['--force'] if force else []),
                         inputs=inputs, on_progress=on_progress)

    def run(self, program, zero_bss=False, force=False, on_progress=None):
        """A PS-X EXE or MIPS ELF program (bytes or a path) loaded and started."""
        words, inputs = self._input(program, 'program')
        options = (['--zero-bss'] if zero_bss else []) + (['--force'] if force else [])
        return self._job(['run', words] + options, inputs=inputs, on_progress=on_progress)

    def rom_backup(self, on_progress=None):
        """The 512 KiB ROM, as Result.data."""
        name = self._name('ROM')
        return self._job(['rom', 'backup', name], outputs={name: None}, data=name,
                         on_progress=on_progress)

    def rom_verify(self, image, on_progress=None):
        """The ROM compared with an image (bytes or a path); a difference
        raises Error (result "verify_failed")."""
        words, inputs = self._input(image, 'image')
        return self._job(['rom', 'verify', words], inputs=inputs, on_progress=on_progress)

    def rom_flash(self, image, backup=None, verify=True, force=False, on_progress=None):
        """The ROM programmed from an image (bytes or a path), as cartlink
        rom flash does: the ROM as it was is saved first, to the path backup
        names if given, and always returned as Result.backup."""
        words, inputs = self._input(image, 'image')
        name = self._name('backup')
        request = ['rom', 'flash', words, '--backup', backup if backup is not None else name]
        outputs = {backup if backup is not None else name: backup}
        if not verify:
            request.append('--no-verify')
        if force:
            request.append('--force')
        return self._job(request, inputs=inputs, outputs=outputs,
                         backup=backup if backup is not None else name, on_progress=on_progress)

    def rom_info(self, image=None, on_progress=None):
        """The boot headers, CRC-32 and SHA-256 of an image (bytes or a
        path), or with none of the cartridge's ROM."""
        if image is None:
            return self._job(['rom', 'info'], on_progress=on_progress)
        words, inputs = self._input(image, 'image')
        return self._job(['rom', 'info', words], inputs=inputs, on_progress=on_progress)

    # ---- the request ---------------------------------------------------------

    @staticmethod
    def _name(what):
        # The name the job's messages give data kept in Python; the server
        # only ever reaches it through this session.
        return '(%s in Python)' % what

    def _input(self, data, what):
        if isinstance(data, (bytes, bytearray, memoryview)):
            name = self._name(what)
            return name, {name: bytes(data)}
        return os.fspath(data), {}

    def _job(self, words, inputs=None, outputs=None, data=None, backup=None, on_progress=None):
        if self._closed or self._session is None:
            raise LinkError('the session is closed')
        kept = {}
        for name, path in (outputs or {}).items():
            kept[name] = {'path': path, 'memory': _session._files.MemoryOutput()}
        progress = on_progress or self.on_progress
        try:
            status, out, err, stopped = self._session.run(['--json'] + words, inputs or {}, kept,
                                                          progress)
        except SessionBroken as e:
            self.close()
            raise LinkError(str(e)) from None
        fields = None
        text = out.decode('utf-8', 'surrogateescape').strip()
        if text:
            try:
                fields = json.loads(text.splitlines()[-1])
            except ValueError:
                fields = None
        messages = err.decode('utf-8', 'replace').strip()
        if fields is None:
            # No object: the server refused the request itself (a class it
            # does not allow, a word it does not take).
            kind = Interrupted if stopped and status >= 128 else (
                UsageError if status == 2 else LinkError)
            raise kind(messages.splitlines()[-1] if messages else 'exit status %d' % status,
                       status)
        result = Result(fields,
                        data=kept[data]['memory'].data if data else None,
                        backup=kept[backup]['memory'].data if backup else None)
        if status != 0 or fields.get('result') != 'done':
            message = fields.get('message') or (messages.splitlines()[-1] if messages else '')
            raise _KINDS.get(fields.get('result'), Error)(message, status, result)
        return result


def _document_results():
    """Ends each method's docstring with its command's fields, as the schema
    beside the cartlink command names, types and describes them."""
    try:
        program = _find_program()
    except FileNotFoundError:
        program = None
    path = _fields.schema_path(program)
    if path is None:
        return
    for method in ('status', 'doctor', 'get', 'put', 'run', 'rom_backup', 'rom_verify',
                   'rom_flash', 'rom_info'):
        function = getattr(Cartridge, method)
        text = _fields.describe(path, method)
        if text and function.__doc__:  # none under python -OO
            function.__doc__ = function.__doc__.rstrip() + '\n\n' + text


_document_results()

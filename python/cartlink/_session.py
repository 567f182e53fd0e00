# SPDX-License-Identifier: GPL-2.0-or-later
"""One `cartlink serve --stdio` process and the jobs run over it."""

import errno
import os
import select
import shlex
import signal
import stat
import subprocess
import threading

from . import _files, _wire

CLASSES = 'read,write,run,flash'
STALLED = 5


class SessionBroken(Exception):
    """The server went away or broke the protocol: the reason."""


def _ssh_command(device):
    """`ssh ... HOST cartlink serve --stdio [PORTSPEC]` for an ssh: device,
    as the cartlink command runs it (CARTLINK_SSH replaces ssh)."""
    target = device[len('ssh:'):]
    target, _, portspec = target.partition('/')
    user, _, host = target.rpartition('@')
    port = ''
    if host.count(':') == 1:
        host, port = host.split(':')
    if not host:
        raise ValueError('%s names no host (ssh:[USER@]HOST[:PORT][/PORTSPEC])' % device)
    words = shlex.split(os.environ.get('CARTLINK_SSH') or 'ssh')
    words += ['-T', '-o', 'BatchMode=yes']
    if user:
        words += ['-l', user]
    if port:
        words += ['-p', port]
    words += [host, 'cartlink', 'serve', '--stdio']
    if portspec:
        words.append(portspec)
    return words


class Session:
    def __init__(self, program, device, port):
        self.label = ''
        if device is not None and device.startswith('ssh:'):
            command = _ssh_command(device)
            # How results name the far end: "ssh:USER@HOST:PORT", to which
            # the server adds its own port.
            self.label = device.partition('/')[0]
        else:
            command = [program, 'serve', '--stdio', '--allow', CLASSES]
            if port is not None:
                command += ['-p', str(port)]
            if device is not None:
                command += ['-P', device]
        # A process group of its own: Ctrl-C reaches this program alone,
        # which asks the server's job to stop.
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, process_group=0)
        self._buffer = bytearray()
        self._errors = bytearray()
        self.broken = None
        try:
            self._greet()
        except BaseException:
            self.close(wait=False)
            raise

    def _greet(self):
        message = self._receive()
        if message[0] == 'Q':
            raise SessionBroken(message[1])
        if message[0] != 'H':
            raise SessionBroken("the server's first message was no hello")
        if message[1] != _wire.VERSION:
            self._send(_wire.quit('this client speaks protocol version %d' % _wire.VERSION))
            raise SessionBroken('the server speaks protocol version %d, and this package %d' %
                                (message[1], _wire.VERSION))
        self.server_program, self.server_port, self.server_device = message[2:5]
        self.allowed = message[5].split(',') if message[5] else []
        from . import __version__
        self._send(_wire.hello('cartlink-python ' + __version__))

    # ---- the pipe ----------------------------------------------------------

    def _send(self, data):
        """Writes one message whole. Ctrl-C waits for its end: a message cut
        short would leave the server reading the next one as its rest. A
        server that takes nothing of it for STALLED seconds after a Ctrl-C is
        taken as gone. (SIGINT reaches Python in its main thread alone.)"""
        if self.broken:
            raise SessionBroken(self.broken)
        held = threading.current_thread() is threading.main_thread()
        mask = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT}) if held else None
        try:
            self.process.stdin.flush()
            fd = self.process.stdin.fileno()
            view = memoryview(data)
            waited = 0.0
            while view:
                if not select.select([], [fd], [], 0.25)[1]:
                    if held and signal.SIGINT in signal.sigpending():
                        waited += 0.25
                        if waited >= STALLED:
                            self.broken = ('the server took no input for %g s after Ctrl-C' %
                                           STALLED)
                            self.close(wait=False)
                            raise SessionBroken(self.broken)
                    continue
                # A pipe that selects writable takes PIPE_BUF bytes at once.
                view = view[os.write(fd, view[:select.PIPE_BUF]):]
                waited = 0.0
        except (BrokenPipeError, ValueError, OSError):
            raise SessionBroken(self._gone('the connection broke off'))
        finally:
            if held:
                signal.pthread_sigmask(signal.SIG_SETMASK, mask)

    def _gone(self, what):
        """what, with the last line the server or ssh printed on its stderr."""
        self._drain_stderr()
        lines = bytes(self._errors).decode('utf-8', 'replace').strip().splitlines()
        return what + (': ' + lines[-1] if lines else '')

    def _drain_stderr(self):
        err = self.process.stderr
        if err is None or err.closed:
            return
        while select.select([err], [], [], 0)[0]:
            chunk = os.read(err.fileno(), 65536)
            if not chunk:
                break
            self._errors += chunk

    def _receive(self):
        out = self.process.stdout.fileno()
        err = self.process.stderr.fileno()
        while True:
            if len(self._buffer) >= 4:
                length = int.from_bytes(self._buffer[:4], 'big')
                if length == 0 or length > _wire.MAX_MESSAGE:
                    self._fail('a message of %d bytes' % length)
                if len(self._buffer) >= 4 + length:
                    body = bytes(self._buffer[4:4 + length])
                    del self._buffer[:4 + length]
                    try:
                        return _wire.decode(body)
                    except _wire.ProtocolError as e:
                        self._fail(str(e))
            ready = select.select([out, err], [], [])[0]
            if err in ready:
                chunk = os.read(err, 65536)
                if chunk:
                    self._errors += chunk
                    del self._errors[:-4096]
            if out in ready:
                chunk = os.read(out, 1 << 20)
                if not chunk:
                    raise SessionBroken(self._gone('the connection closed'))
                self._buffer += chunk

    def _fail(self, what):
        problem = 'the server broke the protocol: ' + what
        try:
            self._send(_wire.quit(problem))
        except SessionBroken:
            pass
        self.close(wait=False)
        raise SessionBroken(problem)

    # ---- a job -------------------------------------------------------------

    def run(self, words, inputs, outputs, on_progress):
        """Runs one request; (exit status, stdout bytes, stderr bytes).

        inputs and outputs map the paths the words name to the objects of
        _files; paths not in them are this machine's own files."""
        self._send(_wire.request(words, on_progress is not None, self.label))
        job = _Job(self, inputs, outputs, on_progress, ' '.join(w for w in words[:2] if not w.startswith('-')))
        stops = 0
        while True:
            try:
                message = self._receive()
                if message[0] == 'E':
                    job.close()
                    return message[1], bytes(job.stdout), bytes(job.stderr), job.stopped
                if message[0] == 'Q':
                    job.close()
                    raise SessionBroken('the server ended the session: ' + message[1])
                job.handle(message)
            except KeyboardInterrupt:
                if self.broken:
                    # The Ctrl-C held while a message went out, after the
                    # session had to end for it.
                    job.close()
                    raise SessionBroken(self.broken) from None
                # As a local Ctrl-C: the job is asked to stop and ends by the
                # command's rules (the block under way finished, a flash's
                # ROM state said); a second one ends the session.
                stops += 1
                job.stopped = True
                if stops > 1:
                    job.close()
                    self.close()
                    raise
                self._send(_wire.stop(signal.SIGINT))

    def close(self, wait=True):
        """Ends the session: the server sees its input close and exits
        (after a job that must finish, such as a flash past 'U'); one that
        broke the protocol, or takes longer than a while, is ended."""
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
            except OSError:
                pass
            try:
                self.process.wait(timeout=30 if wait else 0.5)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGTERM)
                try:
                    self.process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    os.killpg(self.process.pid, signal.SIGKILL)
                    self.process.wait()
        for stream in (self.process.stdout, self.process.stderr):
            if stream:
                stream.close()


class _Job:
    def __init__(self, session, inputs, outputs, on_progress, command):
        self.session = session
        self.command = command
        self.inputs = inputs
        self.outputs = outputs
        self.on_progress = on_progress
        self.stdout = bytearray()
        self.stderr = bytearray()
        self.stopped = False
        self.open = {}
        self.phase = None
        self.said = 0
        self.total = None
        self.done = 0

    def send(self, data):
        self.session._send(data)

    def close(self):
        for f in self.open.values():
            if isinstance(f, (_files.PathOutput, _files.MemoryOutput)):
                f.drop()
            elif hasattr(f, 'close'):
                f.close()
        self.open = {}

    def opened(self, number, able, what, close=False):
        """The file the server opened as number, if it can do able; else the
        session ends, what naming the server's fault."""
        f = self.open.pop(number, None) if close else self.open.get(number)
        if f is None or not hasattr(f, able):
            self.session._fail(what)
        return f

    def handle(self, m):
        tag = m[0]
        if tag == 'O':
            (self.stdout if m[1] == 1 else self.stderr).extend(m[2])
        elif tag == 'P':
            self.progress(m[1:])
        elif tag == 'F':
            self.open_input(m[1], m[2])
        elif tag == 'G':
            f = self.opened(m[1], 'read', 'a read of a file it did not open')
            try:
                self.send(_wire.input_read(m[1], 0, f.read(min(m[2], _wire.MAX_READ))))
            except OSError as e:
                self.send(_wire.input_read(m[1], _files.error_number(e)))
        elif tag == 'S':
            self.stat(m[1], m[2], m[3])
        elif tag == 'W':
            self.open_output(m[1], m[2], m[3])
        elif tag == 'A':
            self.open_log(m[1], m[2])
        elif tag == 'D':
            f = self.opened(m[1], 'write', 'data for a file it did not open')
            try:
                f.write(m[2])
            except OSError as e:
                f.error = _files.error_number(e)
        elif tag == 'C':
            f = self.opened(m[1], 'commit', 'a commit of a file it did not open', close=True)
            error = getattr(f, 'error', 0)
            if not error:
                try:
                    f.commit()
                except OSError as e:
                    error = _files.error_number(e)
            if error:
                f.drop()
            self.send(_wire.committed(m[1], error))
        elif tag == 'X':
            f = self.open.pop(m[1], None)
            if isinstance(f, (_files.PathOutput, _files.MemoryOutput)):
                f.drop()
            elif f is not None:
                f.close()
        else:
            self.session._fail("a message '%s' out of order" % tag)

    def open_input(self, ident, path):
        if path in self.inputs:
            f = _files.MemoryInput(self.inputs[path])
        else:
            try:
                f = _files.PathInput(path)
            except OSError as e:
                self.send(_wire.opened_input(ident, _files.error_number(e)))
                return
        self.open[ident] = f
        self.send(_wire.opened_input(ident, 0, f.size()))

    def stat(self, ident, path, follow):
        if path in self.inputs:
            # A regular file of the bytes' size that is no other file.
            self.send(_wire.stat_result(ident, 0, stat.S_IFREG | 0o644, 0,
                                        1 + list(self.inputs).index(path)))
            return
        if path in self.outputs and self.outputs[path].get('path') is None:
            self.send(_wire.stat_result(ident, errno.ENOENT))
            return
        real = self.outputs[path]['path'] if path in self.outputs else path
        try:
            st = os.stat(real) if follow else os.lstat(real)
        except OSError as e:
            self.send(_wire.stat_result(ident, _files.error_number(e)))
            return
        self.send(_wire.stat_result(ident, 0, st.st_mode, st.st_dev, st.st_ino))

    def open_output(self, ident, path, reserve):
        target = self.outputs.get(path)
        try:
            if target is None:
                f = _files.PathOutput(path, reserve)
            elif target.get('path') is None:
                f = target['memory']
            else:
                f = _files.PathOutput(target['path'], reserve, keep=target['memory'])
        except OSError as e:
            self.send(_wire.output_opened(ident, _files.error_number(e)))
            return
        self.open[ident] = f
        self.send(_wire.output_opened(ident, 0))

    def open_log(self, ident, path):
        try:
            f = open(path, 'ab', buffering=0)
        except OSError as e:
            self.send(_wire.output_opened(ident, _files.error_number(e)))
            return
        self.open[ident] = f
        self.send(_wire.output_opened(ident, 0))

    def progress(self, event):
        kind = event[0]
        if kind == 's':
            # What the job said it is doing, as the line above its progress
            # bar shows; a job that says nothing first is named by its command.
            said = bytes(self.stderr[self.said:]).decode('utf-8', 'replace').strip().splitlines()
            self.said = len(self.stderr)
            self.phase = said[-1].rstrip('.') if said else self.command
            self.total = event[2] if event[1] else None
            self.done = 0
            self.report()
        elif kind == 'a':
            self.done += event[1]
            self.report()
        elif kind == 'w':
            self.phase, self.total, self.done = event[1], None, 0
            self.report()

    def report(self):
        if self.on_progress is not None and self.phase is not None:
            self.on_progress(self.phase, self.done, self.total)

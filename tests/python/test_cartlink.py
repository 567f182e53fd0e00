# SPDX-License-Identifier: GPL-2.0-or-later
"""The Python package against cartsim, through the installed layout: PATH
holds the installed cartlink and cartsim, PYTHONPATH the installed package."""

import functools
import hashlib
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import unittest

import cartlink

# The Ctrl-C of these tests is a SIGINT they send themselves. A run started
# in the background of a shell without job control (a CI script's, or
# autopkgtest's under one) inherits SIGINT ignored, and Python then installs
# no handler of its own: KeyboardInterrupt would never come.
signal.signal(signal.SIGINT, signal.default_int_handler)

ROM_SIZE = 512 * 1024

# What cartlink serve keeps of the flashes (its ROM copies, the record of
# rom last) goes to a folder of the run's own, not to the user's state.
STATE = tempfile.TemporaryDirectory()
os.environ['XDG_STATE_HOME'] = STATE.name


@functools.cache
def fresh_rom():
    """The ROM a fresh cartsim starts with, from the state it leaves: what
    a job's first backup would read, without the transfer."""
    with tempfile.TemporaryDirectory() as d:
        subprocess.run(['cartsim', 'run', '--state', d, '--', 'true'], check=True, timeout=60)
        with open(os.path.join(d, 'rom.bin'), 'rb') as f:
            return f.read()


class Cartsim:
    """A `cartsim serve` on a socket of its own, with its state in a folder."""

    def __init__(self, *options):
        self.dir = tempfile.TemporaryDirectory()
        self.socket = os.path.join(self.dir.name, 'cable.sock')
        self.state = os.path.join(self.dir.name, 'state')
        self.log = os.path.join(self.dir.name, 'commands.log')
        err = os.path.join(self.dir.name, 'serve.err')
        with open(err, 'wb') as f:
            self.process = subprocess.Popen(
                ['cartsim', 'serve', self.socket, '--state', self.state, '--log-file', self.log] +
                list(options), stdout=subprocess.DEVNULL, stderr=f)
        # Ready once it says so: the socket's file is there a moment before
        # the server listens on it.
        ready = 'cartsim: serving on ' + self.socket
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and self.process.poll() is None:
            with open(err) as f:
                if ready in f.read():
                    break
            time.sleep(0.01)
        self.device = 'unix:' + self.socket

    def commands(self):
        with open(self.log) as f:
            return f.read()

    def commands_after(self, disconnects):
        """The log once it shows that many connections ended (the server
        writes the line when it sees the client go, a moment after the
        client has exited), waiting at most 10 s."""
        deadline = time.monotonic() + 10
        while self.commands().count('disconnect') < disconnects and time.monotonic() < deadline:
            time.sleep(0.01)
        return self.commands()

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.dir.cleanup()


class Inside:
    """cartsim's cartridge inside each cartlink that drives the port (the
    build's relinked cartlink: the session's server, and each command), its
    state in a folder of its own: the jobs that move the whole ROM without
    the cable's round trips, at a third of their cost. Where the build has
    no such cartlink, a Cartsim. While it is in use, the default port and
    the cartlink that sessions and commands run are its own."""

    def __init__(self, test, *options):
        program = os.environ.get('CARTLINK_TEST_IN_PROCESS')
        if not program:
            sim = Cartsim(*options)
            test.addCleanup(sim.close)
            self.device = sim.device
            return
        self.device = None
        folder = tempfile.TemporaryDirectory()
        test.addCleanup(folder.cleanup)
        env = {'CARTLINK': program, 'CARTLINK_LPT1': '',
               'CARTSIM_IN_PROCESS': '\n'.join(['--state', os.path.join(folder.name, 'state')] +
                                               list(options))}
        saved = {k: os.environ.get(k) for k in env}
        os.environ.update(env)

        def restore():
            for k, v in saved.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v
        test.addCleanup(restore)


def command_json(device, *words, cwd=None):
    """cartlink --json WORDS on the same port (None: the default one, with
    $CARTLINK when set): (exit status, its object)."""
    port = ['-P', device] if device is not None else []
    run = subprocess.run([os.environ.get('CARTLINK', 'cartlink')] + port + ['--json'] +
                         list(words), cwd=cwd, capture_output=True, timeout=60)
    return run.returncode, json.loads(run.stdout.decode().strip().splitlines()[-1])


TYPE_NAMES = {int: 'int', str: 'str', bool: 'bool', list: 'list', dict: 'dict',
              type(None): 'None'}


def psx_exe(entry, body):
    """A PS-X EXE that loads body at entry and starts there."""
    header = bytearray(2048)
    header[0:8] = b'PS-X EXE'
    struct.pack_into('<I', header, 0x10, entry)
    struct.pack_into('<III', header, 0x18, entry, len(body), 0)
    return bytes(header) + body


def without_paths(fields):
    return {k: v for k, v in fields.items() if k not in ('image', 'backup', 'file')}


# The start of a fake `cartlink serve`: the protocol's framing and a hello
# that offers the classes given. The test's own script follows it.
FAKE_SERVER = '''\
#!{python}
import os, select, struct, sys, time
def send(tag, payload=b''):
    body = tag + payload
    os.write(1, struct.pack('>I', len(body)) + body)
def text(s):
    return struct.pack('>I', len(s)) + s
def exactly(n):
    got = b''
    while len(got) < n:
        if not select.select([0], [], [], 2)[0]:
            return None
        part = os.read(0, n - len(got))
        if not part:
            return None
        got += part
    return got
def receive():
    head = exactly(4)
    return head and exactly(struct.unpack('>I', head)[0])
send(b'H', struct.pack('>I', 1) + text(b'fake') + b'\\x01' + text(b'') + text({classes!r}))
'''


def write_fake_server(path, classes, script):
    with open(path, 'w') as f:
        f.write(FAKE_SERVER.format(python=sys.executable, classes=classes.encode()) +
                textwrap.dedent(script))
    os.chmod(path, 0o755)


class Jobs(unittest.TestCase):
    @functools.cached_property
    def sim(self):
        sim = Cartsim()
        self.addCleanup(sim.close)
        return sim

    def setUp(self):
        self.files = tempfile.TemporaryDirectory()
        self.addCleanup(self.files.cleanup)

    def path(self, name, data=None):
        p = os.path.join(self.files.name, name)
        if data is not None:
            with open(p, 'wb') as f:
                f.write(data)
        return p

    def test_each_method_gives_the_commands_object(self):
        # The session holds the port: the commands run once it has ended,
        # in the same order, on the same cartridge. The program started
        # leaves the reflash tool answering, so every job finds it.
        sim = Inside(self, '--cpu', 'off', '--after-exec', 'reflash')
        payload = bytes(range(256)) * 3
        data = self.path('data.bin', payload)
        program = psx_exe(0x80010000, bytes(0x800))
        program_path = self.path('program.exe', program)
        with cartlink.Cartridge(device=sim.device) as cart:
            # doctor first, as the command is: its idle status is the lines
            # as the last job left them, and cartsim starts each command's
            # connection afresh.
            results = [(cart.doctor(), ['doctor'])]
            rom = fresh_rom()
            image = self.path('image.rom', rom)
            changed = bytearray(rom)
            changed[0x30000:0x30004] = b'\x12\x34\x56\x78'
            changed_path = self.path('changed.rom', bytes(changed))
            jobs = [
                (cart.rom_backup, (), ['rom', 'backup', self.path('backup.rom')]),
                (cart.run, (program,), ['run', program_path]),
                (cart.rom_flash, (bytes(changed),),
                 ['rom', 'flash', changed_path, '--backup', self.path('b1.rom')]),
                (cart.rom_flash, (rom,),
                 ['rom', 'flash', image, '--backup', self.path('b2.rom')]),
                (cart.status, (), ['status']),
                (cart.put, (0x80010000, payload), ['put', data, '80010000']),
                (cart.get, (0x80010000, len(payload)),
                 ['get', '80010000', '%x' % len(payload), self.path('got.bin')]),
                (cart.rom_verify, (rom,), ['rom', 'verify', image]),
                (cart.rom_info, (image,), ['rom', 'info', image]),
                (cart.rom_info, (), ['rom', 'info']),
            ]
            results += [(method(*args), words) for method, args, words in jobs]
        for got, words in results:
            with self.subTest(words=words):
                status, expected = command_json(sim.device, *words)
                self.assertEqual(status, 0)
                self.assertEqual(without_paths(got.fields), without_paths(expected))
                # help() on the method names and types every field.
                method = words[0] if words[0] != 'rom' else 'rom_' + words[1]
                doc = getattr(cartlink.Cartridge, method).__doc__
                for name, value in expected.items():
                    self.assertRegex(doc, r'\n%s \(.*%s' % (name, TYPE_NAMES[type(value)]))

    def test_data_stays_in_python(self):
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(self.files.name)
        payload = os.urandom(3000)
        before = set(os.listdir(self.files.name))
        sim = Inside(self)
        with cartlink.Cartridge(device=sim.device) as cart:
            cart.put(0x80020000, payload)
            self.assertEqual(cart.get(0x80020000, len(payload)).data, payload)
            rom = cart.rom_backup()
            self.assertEqual(len(rom.data), ROM_SIZE)
            image = bytearray(rom.data)
            image[0x10000:0x10007] = b'changed'
            flashed = cart.rom_flash(bytes(image))
            self.assertEqual(flashed.backup, rom.data)
            self.assertEqual(cart.rom_backup().data, bytes(image))
        self.assertEqual(set(os.listdir(self.files.name)), before)
        # Nor a backup beside an image that is only in Python.
        self.assertEqual([n for n in os.listdir(os.getcwd()) if n.startswith('rom-backup-')], [])

    def test_a_backup_path_is_written_as_the_command_writes_it(self):
        with cartlink.Cartridge(device=Inside(self).device) as cart:
            old = fresh_rom()
            image = bytearray(old)
            image[0x20000] ^= 0xFF
            backup = self.path('old.rom')
            result = cart.rom_flash(bytes(image), backup=backup)
        with open(backup, 'rb') as f:
            self.assertEqual(f.read(), old)
        self.assertEqual(result.backup, old)
        self.assertEqual(result.fields['backup'], backup)
        self.assertEqual(sorted(os.listdir(self.files.name)), ['old.rom'])

    def test_progress_adds_up_to_the_jobs_sizes(self):
        seen = []
        with cartlink.Cartridge(device=Inside(self).device,
                                on_progress=lambda *a: seen.append(a)) as cart:
            cart.rom_backup()
            cart.put(0x80030000, bytes(40000))
        phases = {}
        for phase, done, total in seen:
            phases.setdefault(phase, []).append((done, total))
        # The wait without a limit while 'B' copies the ROM, then the two
        # transfers.
        self.assertEqual(list(phases), ['Copying the ROM', 'Reading the ROM', 'put'])
        wait, rom_steps, sent_steps = phases.values()
        self.assertEqual(wait, [(0, None)])
        self.assertEqual(rom_steps[-1], (ROM_SIZE, ROM_SIZE))
        self.assertEqual(sent_steps[-1], (40000, 40000))
        self.assertEqual([d for d, _ in rom_steps], sorted(d for d, _ in rom_steps))

    def test_ten_jobs_hold_one_server_and_wake_as_the_commands_do(self):
        with cartlink.Cartridge(device=self.sim.device) as cart:
            server = cart._session.process.pid
            # In a process group of its own: Ctrl-C reaches this program
            # alone, which asks the job to stop.
            self.assertEqual(os.getpgid(server), server)
            for _ in range(10):
                cart.status()
            self.assertEqual(cart._session.process.pid, server)
            self.assertIsNone(cart._session.process.poll())
        other = Cartsim()
        try:
            for _ in range(10):
                self.assertEqual(command_json(other.device, 'status')[0], 0)
            session, commands = self.sim.commands_after(1), other.commands_after(10)
        finally:
            other.close()
        # The same commands to the cartridge, over one connection.
        without_ends = lambda log: [l for l in log.splitlines() if not l.startswith('disconnect')]
        self.assertEqual(without_ends(session), without_ends(commands))
        self.assertEqual(session.count('wake'), 10)
        self.assertEqual((session.count('disconnect'), commands.count('disconnect')), (1, 10))


    def test_a_port_number_and_a_dropped_cartridge(self):
        # port= is -p: LPT2 as the port table has it.
        saved = os.environ.get('CARTLINK_LPT2')
        os.environ['CARTLINK_LPT2'] = self.sim.device
        try:
            cart = cartlink.Cartridge(port=2)
            server = cart._session.process
            got = cart.status()
        finally:
            if saved is None:
                os.environ.pop('CARTLINK_LPT2')
            else:
                os.environ['CARTLINK_LPT2'] = saved
        self.assertEqual((got.port, got.device), (2, self.sim.device))
        # Dropped without close(), it still ends its server and waits for it.
        del cart
        self.assertEqual(server.returncode, 0)

    def test_an_ssh_device_runs_the_session_where_the_port_is(self):
        # ssh's stand-in runs the far end's command here, as sshd would.
        stand_in = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tools',
                                'ssh_stand_in.py')
        env = {'CARTLINK_SSH': stand_in, 'CARTLINK_TEST_PROGRAM': shutil.which('cartlink')}
        device = 'ssh:localhost/' + self.sim.device
        saved = {k: os.environ.get(k) for k in env}
        os.environ.update(env)
        try:
            with cartlink.Cartridge(device=device) as cart:
                got = cart.status().fields
                self.assertEqual(cart.allowed, ['read'])
                with self.assertRaises(cartlink.UsageError) as refused:
                    cart.put(0x80010000, b'x')
            status, expected = command_json(device, 'status')
            # Refused by the far end's --allow: the command's object too.
            put_status, put_expected = command_json(device, 'put', self.path('x.bin', b'x'),
                                                    '80010000')
        finally:
            for k, v in saved.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v
        self.assertEqual(status, 0)
        self.assertEqual(got, expected)
        self.assertEqual(got['device'], device)
        self.assertEqual((put_status, put_expected['result']), (2, 'usage'))
        self.assertEqual((refused.exception.status, refused.exception.message,
                          refused.exception.result.fields),
                         (put_status, put_expected['message'], put_expected))


class Failures(unittest.TestCase):
    def setUp(self):
        self.sim = Cartsim()
        self.addCleanup(self.sim.close)

    def test_each_kind_raises_its_class_with_the_commands_message(self):
        bad = os.path.join(tempfile.gettempdir(), 'cartlink-no-such-socket-%d' % os.getpid())
        cases = [
            # put over the running reflash tool: refused before the port
            (self.sim.device, lambda c: c.put(0x801F0000, b'x'), cartlink.RefusedError,
             ['put', '(data in Python)', '801f0000']),
            # a size the command refuses
            (self.sim.device, lambda c: c.get(0x80010000, 0), cartlink.UsageError,
             ['get', '80010000', '0', '(memory read in Python)']),
        ]
        for device, job, kind, words in cases:
            with self.subTest(words=words), tempfile.TemporaryDirectory() as d:
                with open(os.path.join(d, '(data in Python)'), 'wb') as f:
                    f.write(b'x')
                status, expected = command_json(device, *words, cwd=d)
                with cartlink.Cartridge(device=device) as cart:
                    with self.assertRaises(kind) as caught:
                        job(cart)
                self.assertEqual(caught.exception.status, status)
                self.assertEqual(caught.exception.message, expected['message'])
                self.assertEqual(caught.exception.result.result, expected['result'])
        with self.subTest('no cartridge behind the port'):
            status, expected = command_json('unix:' + bad, 'status')
            with cartlink.Cartridge(device='unix:' + bad) as cart:
                with self.assertRaises(cartlink.LinkError) as caught:
                    cart.status()
            self.assertEqual(caught.exception.message, expected['message'])

    def test_the_wrong_program_running_is_refused(self):
        game = Cartsim('--mode', 'game')
        self.addCleanup(game.close)
        status, expected = command_json(game.device, 'rom', 'info')
        with cartlink.Cartridge(device=game.device) as cart:
            with self.assertRaises(cartlink.RefusedError) as caught:
                cart.rom_info()
        self.assertEqual((caught.exception.status, caught.exception.message),
                         (status, expected['message']))

    def test_a_server_that_dies_mid_job_is_a_link_error(self):
        with tempfile.TemporaryDirectory() as d:
            fake = os.path.join(d, 'cartlink')
            write_fake_server(fake, 'read', '''\
                receive()  # the client's hello
                receive()  # the request
                send(b'O', b'\\x02' + b'Reading the ROM...\\n')
                os._exit(1)
                ''')
            with cartlink.Cartridge(program=fake) as cart:
                began = time.monotonic()
                with self.assertRaises(cartlink.LinkError) as caught:
                    cart.rom_backup()
                self.assertLess(time.monotonic() - began, 10)
            self.assertIn('the connection closed', caught.exception.message)

    def test_a_malformed_message_ends_the_session(self):
        with tempfile.TemporaryDirectory() as d:
            fake = os.path.join(d, 'cartlink')
            with open(fake, 'w') as f:
                f.write('#!/bin/sh\nprintf "\\000\\000\\000\\002Hx"\nsleep 30\n')
            os.chmod(fake, 0o755)
            with self.assertRaises(cartlink.LinkError) as caught:
                cartlink.Cartridge(program=fake)
            self.assertIn('the server broke the protocol', caught.exception.message)



class Stops(unittest.TestCase):
    """Ctrl-C (KeyboardInterrupt) during a job."""

    def test_keyboard_interrupt_during_a_flash_leaves_the_rom_as_ctrl_c_does(self):
        # One Ctrl-C in each part of a flash: the backup's read, the image's
        # send, and the wait while the cartridge programs (long here, so
        # that the stop finds it under way).
        cases = [
            ('Reading the ROM', 'unchanged', False),
            ('Sending', 'unchanged', True),
            ('Flashing', 'unknown', True),
        ]
        for part, rom_state, backed_up in cases:
            with self.subTest(part=part):
                # Programming long enough that the stop finds it under way:
                # some seconds of status reads, in process (10 ns each) or over
                # the cable (a round trip each).
                reads = '300000000' if os.environ.get('CARTLINK_TEST_IN_PROCESS') else '3000000'
                sim = Inside(self, '--flash-time', reads)
                with cartlink.Cartridge(device=sim.device) as cart:
                    old = fresh_rom()
                    # Every block to send but the first (the boot header).
                    image = old[:256] + bytes(b ^ 0xFF for b in old[256:])

                    # At the part's first report, so that the stop finds it
                    # under way on a busy machine too.
                    def interrupt(phase, done, total, sent=[]):
                        if phase.startswith(part) and not sent:
                            sent.append(phase)
                            raise KeyboardInterrupt

                    with self.assertRaises(cartlink.Interrupted) as caught:
                        cart.rom_flash(image, on_progress=interrupt)
                    error = caught.exception
                    self.assertEqual((error.status, error.result.result, error.result.rom_state),
                                     (130, 'interrupted', rom_state))
                    # The ROM as it was, for flashing it back, once it was read.
                    self.assertEqual(error.result.backup, old if backed_up else None)
                    if rom_state == 'unchanged':
                        self.assertEqual(error.message, 'Interrupted.\nThe ROM was not changed.')
                        # The session goes on, and the ROM is as it was.
                        self.assertEqual(cart.rom_backup().data, old)
                    else:
                        self.assertEqual(error.message.splitlines()[:2], [
                            'Interrupted.',
                            'The cartridge may still be programming its ROM: keep it powered '
                            'until it has finished.'])

    def test_a_job_stopped_part_way_leaves_the_cartridge_answering_the_next(self):
        # On the byte protocol, as on a real port, a block cut short would
        # leave the cartridge inside its frame, deaf to the next job's wake.
        sim = Cartsim('--no-batches')
        self.addCleanup(sim.close)

        def stop_a_quarter_in(phase, done, total):
            if total and done >= total // 4 and not stop_a_quarter_in.sent:
                stop_a_quarter_in.sent = True
                raise KeyboardInterrupt

        stop_a_quarter_in.sent = False
        with cartlink.Cartridge(device=sim.device) as cart:
            server = cart._session.process.pid
            with self.assertRaises(cartlink.Interrupted) as caught:
                cart.get(0x80010000, 0x4000, on_progress=stop_a_quarter_in)
            self.assertEqual(caught.exception.status, 130)
            self.assertEqual(cart.status().mode_name, 'reflash')
            self.assertEqual(cart._session.process.pid, server)
        log = sim.commands().splitlines()
        reads = [line for line in log if line.startswith('read ')]
        # Whole blocks only, then the status job's own wake and commands.
        self.assertTrue(0 < len(reads) < 64, reads)
        self.assertTrue(all(line.endswith('+256 ok') for line in reads), reads)
        self.assertEqual(log[log.index(reads[-1]) + 1:-1], ['wake', 'mode 48', 'version'])

    def put_with_ctrl_c_while_writing(self, server_then):
        """put of a megabyte to a server that asks for all of it at once and
        then runs server_then (reading nothing for a while), with Ctrl-C
        0.3 s in, while the answer's write is blocked on the full pipe: the
        exception put raises."""
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d)
        fake = os.path.join(d, 'cartlink')
        write_fake_server(fake, 'read,write', textwrap.dedent('''\
            receive()  # the client's hello
            receive()  # the request
            send(b'F', struct.pack('>I', 1) + text(b'(data in Python)'))
            receive()  # the file opened
            send(b'G', struct.pack('>II', 1, 1048000))
            ''') + textwrap.dedent(server_then))
        timer = threading.Timer(0.3, signal.pthread_kill, (threading.get_ident(), signal.SIGINT))
        self.addCleanup(timer.cancel)
        with cartlink.Cartridge(program=fake) as cart:
            timer.start()
            with self.assertRaises(cartlink.Error) as caught:
                cart.put(0x80010000, bytes(1048000))
        return caught.exception

    def test_ctrl_c_while_an_answer_is_written_sends_it_whole(self):
        # The answer arrives whole, then the stop request.
        error = self.put_with_ctrl_c_while_writing('''\
            time.sleep(1)
            answer, stop = receive(), receive()
            whole = (answer is not None and len(answer) == 9 + 1048000 and
                     stop == b'K' + struct.pack('>I', 2))
            send(b'E', struct.pack('>i', 130 if whole else 99))
            receive()
            ''')
        self.assertEqual((type(error), error.status), (cartlink.Interrupted, 130))

    def test_ctrl_c_to_a_server_that_takes_no_input_ends_the_session(self):
        saved = cartlink._session.STALLED
        cartlink._session.STALLED = 0.5
        self.addCleanup(setattr, cartlink._session, 'STALLED', saved)
        began = time.monotonic()
        error = self.put_with_ctrl_c_while_writing('time.sleep(30)\n')
        self.assertLess(time.monotonic() - began, 5)
        self.assertIsInstance(error, cartlink.LinkError)
        self.assertIn('the server took no input', error.message)

if __name__ == '__main__':
    unittest.main()

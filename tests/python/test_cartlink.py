# SPDX-License-Identifier: GPL-2.0-or-later
"""The Python package against cartsim, through the installed layout: PATH
holds the installed cartlink and cartsim, PYTHONPATH the installed package."""

import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

import cartlink

ROM_SIZE = 512 * 1024

# What cartlink serve keeps of the flashes (its ROM copies, the record of
# rom last) goes to a folder of the run's own, not to the user's state.
STATE = tempfile.TemporaryDirectory()
os.environ['XDG_STATE_HOME'] = STATE.name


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


def command_json(device, *words, cwd=None):
    """cartlink --json WORDS on the same port: (exit status, its object)."""
    run = subprocess.run(['cartlink', '-P', device, '--json'] + list(words), cwd=cwd,
                         capture_output=True, timeout=60)
    return run.returncode, json.loads(run.stdout.decode().strip().splitlines()[-1])


def without_paths(fields):
    return {k: v for k, v in fields.items() if k not in ('image', 'backup', 'file')}


class Jobs(unittest.TestCase):
    def setUp(self):
        self.sim = Cartsim()
        self.addCleanup(self.sim.close)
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
        # in the same order, on the same cartridge.
        payload = bytes(range(256)) * 3
        data = self.path('data.bin', payload)
        with cartlink.Cartridge(device=self.sim.device) as cart:
            rom = cart.rom_backup().data
            image = self.path('image.rom', rom)
            jobs = [
                (cart.status, (), ['status']),
                (cart.put, (0x80010000, payload), ['put', data, '80010000']),
                (cart.get, (0x80010000, len(payload)),
                 ['get', '80010000', '%x' % len(payload), self.path('got.bin')]),
                (cart.rom_verify, (rom,), ['rom', 'verify', image]),
                (cart.rom_info, (image,), ['rom', 'info', image]),
                (cart.rom_info, (), ['rom', 'info']),
            ]
            results = [(method(*args), words) for method, args, words in jobs]
        for got, words in results:
            with self.subTest(words=words):
                status, expected = command_json(self.sim.device, *words)
                self.assertEqual(status, 0)
                self.assertEqual(without_paths(got.fields), without_paths(expected))

    def test_data_stays_in_python(self):
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(self.files.name)
        payload = os.urandom(3000)
        before = set(os.listdir(self.files.name))
        with cartlink.Cartridge(device=self.sim.device) as cart:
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
        with cartlink.Cartridge(device=self.sim.device) as cart:
            old = cart.rom_backup().data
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
        with cartlink.Cartridge(device=self.sim.device,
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
                with self.assertRaises(cartlink.UsageError):
                    cart.put(0x80010000, b'x')
            status, expected = command_json(device, 'status')
        finally:
            for k, v in saved.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v
        self.assertEqual(status, 0)
        self.assertEqual(got, expected)
        self.assertEqual(got['device'], device)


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

    def test_keyboard_interrupt_during_a_flash_leaves_the_rom_as_ctrl_c_does(self):
        with cartlink.Cartridge(device=self.sim.device) as cart:
            old = cart.rom_backup().data
            image = bytes(b ^ 0xFF if i % 4096 == 0 else b for i, b in enumerate(old))
            phases = []

            def interrupt_while_sending(phase, done, total):
                # One Ctrl-C, a quarter into the image's send (the second
                # transfer, after the backup's read).
                if phase not in phases:
                    phases.append(phase)
                if len(phases) == 2 and done > 64 * 1024 and not interrupt_while_sending.sent:
                    interrupt_while_sending.sent = True
                    raise KeyboardInterrupt

            interrupt_while_sending.sent = False

            with self.assertRaises(cartlink.Interrupted) as caught:
                cart.rom_flash(image, on_progress=interrupt_while_sending)
            self.assertEqual(caught.exception.status, 130)
            self.assertEqual(caught.exception.result.result, 'interrupted')
            # The session goes on, and the ROM is as it was.
            self.assertEqual(cart.rom_backup().data, old)

    def test_a_server_that_dies_mid_job_is_a_link_error(self):
        with tempfile.TemporaryDirectory() as d:
            fake = os.path.join(d, 'cartlink')
            with open(fake, 'w') as f:
                f.write(textwrap.dedent('''\
                    #!%s
                    import os, struct, sys
                    def send(tag, payload=b''):
                        body = tag + payload
                        os.write(1, struct.pack('>I', len(body)) + body)
                    def text(s):
                        return struct.pack('>I', len(s)) + s
                    send(b'H', struct.pack('>I', 1) + text(b'fake') + b'\\x01' + text(b'') + text(b'read'))
                    def receive():
                        def exactly(n):
                            got = b''
                            while len(got) < n:
                                got += os.read(0, n - len(got))
                            return got
                        return exactly(struct.unpack('>I', exactly(4))[0])
                    receive()  # the client's hello
                    receive()  # the request
                    send(b'O', b'\\x02' + b'Reading the ROM...\\n')
                    os._exit(1)
                    ''' % sys.executable))
            os.chmod(fake, 0o755)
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


if __name__ == '__main__':
    unittest.main()

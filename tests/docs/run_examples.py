#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Runs every example of README.md, docs/*.md and the manual pages'
EXAMPLES, in the order written, against the programs as installed.

Every code block carries a mark on the line before it (in Markdown an
HTML comment, in a page a roff comment before .EX or .nf in EXAMPLES):

  example                        commands, run
  example: cartridge OPTIONS     the same, the stand-in cartridge started
                                 with these cartsim options
  example: not run, REASON       commands this test cannot run (a build,
                                 root on a real machine); the reason is
                                 said
  text                           no commands (output, a syntax, a list)
  example: file NAME             not commands: the block is written to NAME
                                 in the document's scratch directory, for the
                                 examples after it to run (a Python script)

A block without a mark fails the test, so a new example cannot be missed.
Each block's lines run in one bash, in a scratch directory per document
(HOME too) that holds the files the examples name (demo.elf, new.rom, ...),
with the installed bin/ first on PATH; /usr/libexec/ in a command is the
installed libexec/ (and /usr/share/cartlink, /usr/share/doc/cartlink the
installed share/ folders), and the installed sigrok decoder is where
libsigrokdecode looks. A line beginning "$ " is followed
by the output it shows: its standard output and then its standard error
must be exactly that. Every other line must exit with status 0. Each
block runs in a session of its own with job control on, as at a terminal;
a process of it still running a few seconds after the block's shell has
ended fails the test (and is killed).

The machine's parallel ports are the emulated ppdev (PPDEV_LIB, preloaded
into the project's programs):
parport0 and parport1, wired to one cartridge inside the program that
opens them, kept in the block's state directory; CARTLINK_LPTn are unset,
as on a machine nobody configured.

  example: slow                  commands that take long (the whole ROM
                                 over the emulated cable): run only with
                                 --slow, and then alone

usage: run_examples.py SOURCE_DIR PREFIX PPDEV_LIB WORK_DIR [--slow]
with CARTLINK_CLASSIC_TOOLS the classic tools' names, space-separated
"""
import concurrent.futures
import glob
import json
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time

SOURCE, PREFIX, PPDEV_LIB, WORK = (os.path.abspath(a) for a in sys.argv[1:5])
SLOW = '--slow' in sys.argv[5:]
RUN_DIR = WORK

# The classic tools, from the build's list (CARTLINK_CLASSIC_TOOLS in CMake).
CLASSIC = os.environ['CARTLINK_CLASSIC_TOOLS'].split()
MARK = re.compile(r'^(?:<!--\s*|\.\\"\s*)(example(?::\s*(.*?))?|text)\s*(?:-->)?\s*$')


def markdown_blocks(path):
    """(line number, mark, option text, lines) for each code block."""
    lines = open(path).read().split('\n')
    blocks, i, previous = [], 0, ''
    mark_line = None
    while i < len(lines):
        line = lines[i]
        fence = re.match(r'^(\s*)```', line)
        indented = line.startswith('    ') and previous.strip() == '' and not in_list(lines, i)
        if fence or indented:
            start = i
            if fence:
                pad = len(fence.group(1))
                j = i + 1
                while not re.match(r'^\s*```', lines[j]):
                    j += 1
                body = [l[pad:] for l in lines[i + 1:j]]
                i = j + 1
            else:
                pad = len(line) - len(line.lstrip(' '))
                j = i
                while j < len(lines) and (lines[j].startswith(' ' * pad) or lines[j] == ''):
                    j += 1
                while lines[j - 1] == '':
                    j -= 1
                body = [l[pad:] for l in lines[i:j]]
                i = j
            mark = mark_before(lines, start)
            blocks.append((start + 1, mark, body))
            previous = ''
            continue
        previous = line
        i += 1
    return blocks


def in_list(lines, i):
    """True when line i is a list item's continuation (indented text, not code)."""
    j = i - 1
    while j >= 0 and lines[j].strip() == '':
        j -= 1
    return j >= 0 and re.match(r'^\s*([-*]|\d+\.)\s', lines[j]) is not None and \
        not lines[i].startswith(' ' * (len(lines[j]) - len(lines[j].lstrip()) + 7))


def mark_before(lines, start):
    j = start - 1
    while j >= 0 and lines[j].strip() == '':
        j -= 1
    m = MARK.match(lines[j].strip()) if j >= 0 else None
    return (m.group(1).split(':')[0], m.group(2) or '') if m else None


def page_blocks(path):
    lines = open(path).read().split('\n')
    if '.SH EXAMPLES' not in lines:
        return []
    start = lines.index('.SH EXAMPLES')
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith('.SH ')), len(lines))
    blocks = []
    i = start
    while i < end:
        if lines[i] in ('.EX', '.nf'):
            close = '.EE' if lines[i] == '.EX' else '.fi'
            j = lines.index(close, i)
            body = [unroff(l) for l in lines[i + 1:j]]
            m = MARK.match(lines[i - 1].strip())
            mark = (m.group(1).split(':')[0], unroff(m.group(2) or '')) if m else None
            blocks.append((i + 1, mark, body))
            i = j
        i += 1
    return blocks


def unroff(line):
    return line.replace('\\-', '-').replace('\\e', '\\').replace('\\(aq', "'").replace('\\&', '')


def commands(body):
    """(command, shown output or None) in order; a trailing \\ joins lines,
    and a here-document's lines go with the command that opens it."""
    out, i = [], 0
    prompt = any(l.startswith('$ ') for l in body)
    while i < len(body):
        line = body[i]
        i += 1
        if prompt and not line.startswith('$ '):
            continue
        text = line[2:] if prompt else line
        while text.endswith('\\') and i < len(body):
            text = text[:-1].rstrip() + ' ' + body[i].lstrip()
            i += 1
        # A here-document: its lines, up to the one that ends it, belong
        # to the command.
        here = re.search(r"<<-?\s*(['\"]?)(\w+)\1", text)
        if here:
            while i < len(body) and body[i].strip() != here.group(2):
                text += '\n' + body[i]
                i += 1
            if i < len(body):
                text += '\n' + body[i].strip()
                i += 1
        if not text.strip():
            continue
        shown = None
        if prompt:
            shown = []
            while i < len(body) and not body[i].startswith('$ '):
                shown.append(body[i])
                i += 1
            shown = '\n'.join(shown).rstrip('\n') + '\n' if any(shown) else ''
        out.append((text, shown))
    return out


def psx_exe(address, data):
    header = bytearray(2048)
    header[0:8] = b'PS-X EXE'
    struct.pack_into('<IIII', header, 0x10, address, 0, address, len(data))
    struct.pack_into('<I', header, 0x30, 0x801FFF00)
    return bytes(header) + data


def mips_elf(address, data):
    header = bytearray(52)
    header[0:4] = b'\x7fELF'
    header[4:7] = bytes([1, 1, 1])
    struct.pack_into('<HHIIIIIHHHHHH', header, 16, 2, 8, 1, address, 52, 0, 0, 52, 32, 1, 0, 0, 0)
    program = struct.pack('<IIIIIIII', 1, 84, address, address, len(data), len(data), 5, 4)
    return bytes(header) + program + data


def pattern(size, seed):
    return bytes((i * 7 + seed) & 0xFF for i in range(size))


def rom_image():
    """A ROM image that rom flash takes: a post-boot header (entry point,
    then the licence text) and data."""
    image = bytearray(pattern(0x20000, 6))
    image[0:4] = struct.pack('<I', 0x1F000100)
    text = b'Licensed by Sony Computer Entertainment Inc.'
    image[4:4 + len(text)] = text
    return bytes(image)


FILES = {
    'demo.elf': mips_elf(0x80010000, pattern(0x400, 1)),
    'demo.exe': psx_exe(0x80010000, pattern(0x800, 2)),
    'data.bin': pattern(0x100, 3),
    'patch.bin': pattern(0x40, 4),
    'demo.bin': pattern(0x200, 5),
    'new.rom': rom_image(),
    'image.bin': pattern(0x1000, 7),
}


def run_block(where, directory, state, options, body):
    """Runs the block's commands in one bash; returns the problems."""
    steps = commands(body)
    # Only the project's programs get the emulated ppdev (a build with
    # sanitizers has one that only such programs can load); each is still
    # found on PATH as typed.
    # Job control, as in the interactive shell the examples are written for:
    # each background job is a process group of its own, and "kill %1" ends
    # all of it (the function's subshell and the program inside).
    script = ['set -m', 'cd "$1"']
    # cartsim opens no parallel port, and what it runs (gdb-multiarch,
    # python3) is no program of the project's: none of them gets it.
    for program in ['cartlink'] + CLASSIC:
        script.append('%s() { LD_PRELOAD="$PPDEV_LIB" command %s "$@"; }' % (program, program))
    for n, (command, _) in enumerate(steps):
        # The installed layout stands for /usr.
        command = command.replace('/usr/libexec/', PREFIX + '/libexec/')
        command = command.replace('/usr/share/cartlink', PREFIX + '/share/cartlink')
        command = command.replace('/usr/share/doc/cartlink', PREFIX + '/share/doc/cartlink')
        script.append('{ %s\n} >.example-out-%d 2>.example-err-%d; echo $? >.example-status-%d'
                      % (command, n, n, n))
        serve = re.match(r'\s*cartsim serve (\S+)', command)
        if serve and command.rstrip().endswith('&'):
            # Wait (bounded) until it serves before the next command uses it:
            # its socket's file is there a moment before it listens.
            script.append('for i in $(seq 500); do grep -qs "^cartsim: serving on " .example-err-%d'
                          ' && break; sleep 0.01; done' % n)
    env = dict(os.environ)
    for n in range(1, 5):
        env.pop('CARTLINK_LPT%d' % n, None)
    env.update({
        'HOME': directory,
        'PATH': os.path.join(PREFIX, 'bin') + ':' + env['PATH'],
        'PPDEV_LIB': PPDEV_LIB,
        # The installed Python package, where /usr/lib/python3/dist-packages would be.
        'PYTHONPATH': os.path.join(PREFIX, 'lib', 'python3', 'dist-packages'),
        'PPDEV_STANDIN_PORTS': '0,1',
        'PPDEV_STANDIN_CARTSIM': '\n'.join(['--state', state] + options.split()),
        # The installed decoder, where /usr/share/libsigrokdecode would be.
        'SIGROKDECODE_DIR': os.path.join(PREFIX, 'share', 'libsigrokdecode', 'decoders'),
        'ASAN_OPTIONS': env.get('ASAN_OPTIONS', '') + ':verify_asan_link_order=0',
    })
    env.pop('CARTLINK_TRACE', None)
    os.makedirs(state, exist_ok=True)
    began = time.monotonic()
    # A session of its own, without a terminal: whatever the block starts is
    # in it, so that what outlives the block can be found and ended.
    shell = subprocess.Popen(['bash', '-c', '\n'.join(script), 'example', directory], env=env,
                             stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        shell.wait(timeout=120)
    except subprocess.TimeoutExpired:
        end_session(shell.pid, 0)
        shell.wait()
        return ['%s: the block ran past 120 s' % where]
    left = end_session(shell.pid, 5)
    if os.environ.get('EXAMPLES_TIMES'):
        print('%5.2f s  %s' % (time.monotonic() - began, where))
    problems = ['%s: left running after the block: %s' % (where, c) for c in left]
    for n, (command, shown) in enumerate(steps):
        def take(kind):
            path = os.path.join(directory, '.example-%s-%d' % (kind, n))
            try:
                with open(path, errors='replace') as f:
                    return f.read()
            except FileNotFoundError:
                return None
            finally:
                if os.path.exists(path):
                    os.remove(path)
        out, err, status = take('out'), take('err'), take('status')
        record_json(command, out, status)
        label = '%s: %s' % (where, command.replace('\n', ' '))
        if status is None:
            problems.append('%s: never ran (an earlier command ended the block)' % label)
        elif shown is not None:
            if out + err != shown:
                problems.append('%s: shows\n%s  but prints\n%s' % (label, indent(shown), indent(out + err)))
            elif status.strip() != '0':
                problems.append('%s: exit status %s' % (label, status.strip()))
        elif status.strip() != '0':
            problems.append('%s: exit status %s\n%s' % (label, status.strip(), indent(out + err)))
    return problems


def session_processes(session):
    """{pid: command line} of the processes in the given session."""
    found = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % entry) as f:
                fields = f.read().rsplit(')', 1)[1].split()
            if int(fields[3]) != session or fields[0] == 'Z':
                continue
            with open('/proc/%s/cmdline' % entry, 'rb') as f:
                found[int(entry)] = f.read().replace(b'\0', b' ').decode(errors='replace').strip()
        except (OSError, IndexError, ValueError):
            continue
    return found


def end_session(session, grace):
    """Waits up to grace seconds for the session's processes to end by
    themselves, kills those left, and returns their command lines."""
    deadline = time.monotonic() + grace
    left = session_processes(session)
    while left and time.monotonic() < deadline:
        time.sleep(0.02)
        left = session_processes(session)
    for pid in left:
        try:
            os.kill(pid, 9)
        except OSError:
            pass
    return sorted(left.values())


def record_json(command, out, status):
    """A cartlink run with --json kept for the schema check, as
    tests/support/json_record.cpp keeps the other tests' runs."""
    records = os.environ.get('CARTLINK_TEST_JSON_RECORDS')
    if not records or out is None or status is None or '--json' not in command or \
            'cartlink' not in command:
        return
    os.makedirs(records, exist_ok=True)
    record = {'argv': shlex.split(command), 'status': int(status), 'killed_by': 0,
              'stdout_captured': True, 'stdout': out}
    fd, _ = tempfile.mkstemp(prefix='examples-', suffix='.json', dir=records)
    with os.fdopen(fd, 'w') as f:
        json.dump(record, f)


def indent(text):
    return ''.join('    | ' + l + '\n' for l in text.split('\n')[:20])


def run_document(name, reader):
    """Every block of one document, in order: (problems, commands run, not run)."""
    problems, ran, skipped = [], 0, []
    directory = os.path.join(RUN_DIR, name.replace('/', '_'))
    os.makedirs(directory)
    for file, data in FILES.items():
        with open(os.path.join(directory, file), 'wb') as f:
            f.write(data)
    # "From a source tree": the decoder where the examples name it.
    os.symlink(os.path.join(SOURCE, 'contrib'), os.path.join(directory, 'contrib'))
    for number, (line, mark, body) in enumerate(reader(os.path.join(SOURCE, name))):
        where = '%s:%d' % (name, line)
        if mark is None:
            problems.append('%s: a code block without a mark (example, text, ...)' % where)
            continue
        kind, option = mark
        if kind == 'text':
            continue
        if option.startswith('file '):
            with open(os.path.join(directory, option[len('file '):].strip()), 'w') as f:
                f.write('\n'.join(body) + '\n')
            continue
        if option.startswith('not run'):
            skipped.append('%s (%s)' % (where, option))
            continue
        if (option == 'slow') != SLOW:
            if option == 'slow':
                skipped.append('%s (slow: run by docs_examples_slow)' % where)
            continue
        options = option[len('cartridge'):].strip() if option.startswith('cartridge') else ''
        if option and option != 'slow' and not option.startswith('cartridge'):
            problems.append('%s: unknown mark "example: %s"' % (where, option))
            continue
        state = os.path.join(WORK, 'state', '%s-%d' % (name.replace('/', '_'), number))
        problems += run_block(where, directory, state, options, body)
        ran += len(commands(body))
    return problems, ran, skipped


def main():
    documents = [('README.md', markdown_blocks)]
    documents += [(os.path.relpath(p, SOURCE), markdown_blocks)
                  for p in sorted(glob.glob(os.path.join(SOURCE, 'docs', '*.md')))]
    documents += [(os.path.relpath(p, SOURCE), page_blocks)
                  for p in sorted(glob.glob(os.path.join(SOURCE, 'docs', 'man', '*.1')))]
    # The documents' folders are under a short temporary path, as the
    # sockets the examples make there must fit a socket address (108 bytes)
    # wherever the build tree is; WORK links to it until a run passes.
    global RUN_DIR
    if os.path.islink(WORK):
        shutil.rmtree(os.readlink(WORK), ignore_errors=True)
        os.unlink(WORK)
    shutil.rmtree(WORK, ignore_errors=True)
    RUN_DIR = tempfile.mkdtemp(prefix='cartlink-examples-')
    os.symlink(RUN_DIR, WORK)
    started = time.monotonic()
    # The documents side by side (each in its own directory), each in order.
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda d: run_document(*d), documents))
    problems = [p for r in results for p in r[0]]
    ran = sum(r[1] for r in results)
    skipped = [s for r in results for s in r[2]]
    for p in problems:
        print(p)
    print('%d commands run in %.1f s; not run: %s' % (ran, time.monotonic() - started,
                                                      '; '.join(skipped) or 'none'))
    if SLOW and ran == 0:
        print('no slow examples: nothing to run')
    if problems:
        return 1
    shutil.rmtree(RUN_DIR, ignore_errors=True)
    os.unlink(WORK)
    return 0


if __name__ == '__main__':
    sys.exit(main())

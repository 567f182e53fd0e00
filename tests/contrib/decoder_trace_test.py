#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Runs a job through cartsim with a trace and a command log for each
scenario, decodes the trace with sigrok-cli and the cartlink decoder, and
checks that the decoded commands (with their addresses, lengths, checksum
verdicts and retries) are exactly the ones cartsim logged, and that the
warnings are the expected ones.

Usage: decoder_trace_test.py --build DIR --decoders DIR SCENARIO...
       decoder_trace_test.py --decoders DIR --trace VCD [--read FILE] [--write FILE]
The first form runs every scenario named, each in a folder of its own, and
names each one that fails. The second checks a trace made elsewhere (the
VM test's guest): it decodes with no option and no warning, and its read or
write blocks equal FILE.
Exit status 77 (skipped) when sigrok-cli is not installed."""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

SKIP = 77
TIMEOUT = 60

# Lines of cartsim's log that name something the wire cannot show.
LOG_ONLY = re.compile(r'^(disconnect|stall|hangup|reflash tool destroyed)\b')


def tiny_exe():
    header = bytearray(0x800)
    header[0:8] = b'PS-X EXE'
    header[0x10:0x14] = struct.pack('<I', 0x80010010)
    header[0x18:0x1C] = struct.pack('<I', 0x80010000)
    return bytes(header) + bytes(range(1, 201)) + bytes(100)


def pattern(n):
    return bytes((i * 7 + 3) & 0xFF for i in range(n))


# name: (cartsim options, program and arguments ('%T' = tools dir, '%C' =
# test client), warnings expected: substrings, each at least once, or
# (substring, exact count); None: no warning at all)
SCENARIOS = {
    'dumpram': (['--mode', 'game', '--load', 'ram.bin@80010000'],
                ['%T/dumpram', 'out.bin', '80010000', '300'], None),
    'dumpram-rom': ([], ['%T/dumpram', 'out.bin', '9f000000', '300'], None),
    'upload': (['--mode', 'game'], ['%T/upload', 'in.bin', '80020000'], None),
    'runexe': ([], ['%T/runexe', 'tiny.exe'], None),
    'cartver': ([], ['%T/cartver'], None),
    # dumprom: 'B' and two block reads, then the cartridge stalls.
    'dumprom-stall': (['--faults', 'stall=560'], ['%T/dumprom', 'rom.bin'],
                      ['handshake did not complete', 'command prefix failed']),
    'dumprom-refused': (['--faults', 'refuse-B=05'], ['%T/dumprom', 'rom.bin'], None),
    # flashrom gives up after three bad checksums of its first block.
    'flashrom-checksum': (['--faults', 'checksum=0:1:2'], ['%T/flashrom', 'in.bin'],
                          ['checksum mismatch', 'retried block']),
    'rom-commands': (['--faults', 'flash-status=07'],
                     ['%C', 'connect', 'rom', 'flash', 'exec', '80010000', 'version'], None),
    'flash-refused': (['--faults', 'refuse-U=09,copy-status=03'],
                      ['%C', 'connect', 'flash', 'rom'], None),
    'checksum-retry': (['--mode', 'game', '--faults', 'checksum=1:2'],
                       ['%T/dumpram', 'out.bin', '80010000', '300'],
                       ['checksum mismatch', 'retried block']),
    'upload-checksum-retry': (['--mode', 'game', '--faults', 'checksum=0'],
                              ['%T/upload', 'in.bin', '80020000'],
                              ['checksum mismatch', 'retried block']),
    'late': (['--mode', 'game', '--faults', 'late=20'],
             ['%T/upload', 'in.bin', '80020000'], None),
    # Exchange 40 is the first nibble of a data byte, answered too late.
    'late-timeout': (['--mode', 'game', '--faults', 'late=9000@40'],
                     ['%T/dumpram', 'out.bin', '80010000', '100'],
                     ['handshake did not complete', 'cut short']),
    'stall': (['--mode', 'game', '--faults', 'stall=300'],
              ['%T/dumpram', 'out.bin', '80010000', '300'],
              ['handshake did not complete', 'cut short']),
    'nogame': (['--mode', 'nogame'], ['%T/upload', 'in.bin', '80020000'], None),
    'fallback-v': (['--faults', 'wake=5:3,fallback=v'],
                   ['%C', 'connect', 'mode', 'connect', 'mode'], None),
    'fallback-g': (['--faults', 'wake=5:3,fallback=g'], ['%C', 'connect', 'mode'], None),
    'fallback-refused': (['--faults', 'wake=5'], ['%C', 'connect'], None),
    # The cartridge stops answering before the second connect: three probes
    # and two fallback bytes, each waiting out its poll budget, then the
    # three attempts of the mode query's prefix.
    'stall-connect': (['--faults', 'stall=4'], ['%C', 'connect', 'mode', 'connect', 'mode'],
                      [('no reply to nibble 3', 5), ('fallback wake-up failed', 2),
                       ("command prefix failed at 'G'", 3)]),
    # Refused probes with the same reply show as one long strobe pulse.
    'wake-refused': (['--faults', 'wake=5:2'], ['%C', 'connect', 'mode'], None),
    'wake-refused-late': (['--faults', 'wake=5:2,late=3'], ['%C', 'connect', 'mode'], None),
}


# The PC's own trace (CARTLINK_TRACE, timed in microseconds) of each tool's
# clean job over the cable: the decoder finds the time base itself, and the
# binary output of the blocks is the file the job read or wrote.
# name: (cartsim options, program, file the reads must equal, file the
# writes must equal, warnings as above)
PC_SCENARIOS = {
    'dumpram': (['--mode', 'game', '--load', 'ram.bin@80010000'],
                ['%T/dumpram', 'out.bin', '80010000', '300'], 'out.bin', None, None),
    'upload': (['--mode', 'game'], ['%T/upload', 'in.bin', '80020000'], None, 'in.bin', None),
    'runexe': ([], ['%T/runexe', 'tiny.exe'], None, None, None),
    'cartver': ([], ['%T/cartver'], None, None, None),
    'get': (['--mode', 'game', '--load', 'ram.bin@80010000'],
            ['%L', 'get', '80010000', '300', 'out.bin'], 'out.bin', None, None),
    'put': (['--mode', 'game'], ['%L', 'put', 'in.bin', '80020000'], None, 'in.bin', None),
    'status': ([], ['%L', 'status'], None, None, None),
    # Blocks sent again after a bad checksum: the binary output holds only
    # the accepted ones, so it still equals the file.
    'get-retry': (['--mode', 'game', '--load', 'ram.bin@80010000', '--faults', 'checksum=1:2'],
                  ['%L', 'get', '80010000', '300', 'out.bin'], 'out.bin', None,
                  ['checksum mismatch', 'retried block']),
}


def normalise_log(lines):
    """cartsim's log as (line, retried) pairs: a block retried is one whose
    command, address and length repeat those of a block with a bad checksum
    just before it."""
    out = []
    last_block = None
    for line in lines:
        if LOG_ONLY.match(line):
            continue
        retried = False
        m = re.match(r'^(read|write) ([0-9a-f]{8}\+\d+) ', line)
        if m:
            key = m.group(1, 2)
            retried = last_block is not None and last_block[0] == key and last_block[1]
            last_block = (key, 'bad checksum' in line)
        out.append((line, retried))
    return out


def normalise_decoded(lines):
    """The decoder's summary lines in the same shape; the details in
    parentheses are dropped, save the retry mark."""
    out = []
    for line in lines:
        if line.startswith('warning: '):
            continue
        m = re.match(r'^(.*?)(?: \((.*)\))?$', line)
        text, details = m.group(1), (m.group(2) or '').split('; ')
        if text.startswith('version '):
            text = 'version'
        out.append((text, 'retry' in details))
    return out


def decode(vcd, decoders, extra=()):
    env = dict(os.environ, SIGROKDECODE_DIR=decoders)
    return subprocess.run(['sigrok-cli', '-i', vcd, '-P', 'cartlink'] + list(extra),
                          env=env, capture_output=True, timeout=TIMEOUT)


def summary_lines(result):
    text = result.stdout.decode()
    return [re.sub(r'^cartlink-1: ', '', l) for l in text.splitlines()]


class Failed(Exception):
    """What a scenario found wrong."""


def fail(why):
    raise Failed(why)


def check_clean(result, what):
    err = result.stderr.decode()
    if result.returncode != 0 or err:
        fail('%s: sigrok-cli status %d, stderr:\n%s' % (what, result.returncode, err))


def compare(log_lines, decoded, expected_warnings):
    want = normalise_log(log_lines)
    got = normalise_decoded(decoded)
    if want != got:
        fail('decoded commands differ from the log\nlog:\n  %s\ndecoded:\n  %s' % (
            '\n  '.join('%s%s' % (l, ' [retry]' if r else '') for l, r in want),
            '\n  '.join('%s%s' % (l, ' [retry]' if r else '') for l, r in got)))
    warnings = [l for l in decoded if l.startswith('warning: ')]
    if expected_warnings is None:
        if warnings:
            fail('unexpected warnings:\n  ' + '\n  '.join(warnings))
    else:
        for w in expected_warnings:
            text, count = w if isinstance(w, tuple) else (w, None)
            found = sum(1 for l in warnings if text in l)
            if found == 0 or (count is not None and found != count):
                fail('%s warnings with "%s" (wanted %s) among:\n  %s' % (
                    found, text, count or 'some', '\n  '.join(warnings)))


def run_job(args, work, options, program, env=None):
    log = os.path.join(work, 'log.txt')
    vcd = os.path.join(work, 'trace.vcd')
    command = [os.path.join(args.build, 'sim', 'cartsim'), 'run', '--cpu', 'off'] + options + [
        '--trace', vcd, '--log-file', log, '--'] + program
    subprocess.run(command, cwd=work, capture_output=True, timeout=TIMEOUT, env=env)
    with open(log) as f:
        return vcd, f.read().splitlines()


def run_job_in_process(args, work, options, program):
    """The same job with cartsim's cartridge inside the program that drives
    the port (the build's relinked tools and client): the same trace and log
    without a round trip between two processes for every status read, which
    the jobs that wait out poll budgets make by the hundred thousand. Over
    the cable where the build has no such programs."""
    inside = os.path.join(args.build, 'tests', 'support', 'in_process')
    moved = [os.path.join(inside, os.path.basename(program[0]))] + program[1:]
    if not os.path.exists(moved[0]):
        return run_job(args, work, options, program)
    log = os.path.join(work, 'log.txt')
    vcd = os.path.join(work, 'trace.vcd')
    lines = ['--cpu', 'off'] + options + ['--trace', vcd, '--log-file', log]
    env = dict(os.environ, CARTSIM_IN_PROCESS='\n'.join(lines), CARTLINK_LPT1='')
    subprocess.run(moved, cwd=work, capture_output=True, timeout=TIMEOUT, env=env)
    with open(log) as f:
        return vcd, f.read().splitlines()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build')
    parser.add_argument('--decoders', required=True)
    parser.add_argument('--trace')
    parser.add_argument('--read')
    parser.add_argument('--write')
    parser.add_argument('scenarios', nargs='*', metavar='scenario')
    args = parser.parse_args()
    if (args.trace is None) == (not args.scenarios) or (args.scenarios and not args.build):
        parser.error('give --build and scenarios, or --trace')
    unknown = [s for s in args.scenarios if s not in SCENARIOS and s not in MADE and
               not (s.startswith('pc-') and s[3:].replace('standin-', '', 1) in PC_SCENARIOS)]
    if unknown:
        parser.error('no scenario ' + ', '.join(unknown))
    if shutil.which('sigrok-cli') is None:
        print('sigrok-cli is not installed')
        return SKIP
    if args.trace:
        try:
            return given_trace(args)
        except Failed as e:
            print('FAIL: %s' % e)
            return 1

    failed = []
    for scenario in args.scenarios:
        try:
            run_scenario(args, scenario)
        except Failed as e:
            print('FAIL %s: %s' % (scenario, e))
            failed.append(scenario)
    print('%d of %d scenarios decode as cartsim logged them%s' % (
        len(args.scenarios) - len(failed), len(args.scenarios),
        '; failed: ' + ' '.join(failed) if failed else ''))
    return 1 if failed else 0


# The scenarios with a check of their own.
MADE = ('cut-trace', 'out-of-step', 'block-data')


def run_scenario(args, scenario):
    with tempfile.TemporaryDirectory(prefix='decoder-test-') as work:
        for name, data in (('ram.bin', pattern(0x300)), ('in.bin', pattern(700)),
                           ('tiny.exe', tiny_exe())):
            with open(os.path.join(work, name), 'wb') as f:
                f.write(data)
        tools = os.path.join(args.build, 'tools')
        client = os.path.join(args.build, 'tests', 'sim', 'cartsim_test_client')

        if scenario == 'cut-trace':
            return cut_trace(args, work, tools)
        if scenario == 'out-of-step':
            return out_of_step(args, work)
        if scenario == 'block-data':
            return block_data(args, work, tools)
        if scenario.startswith('pc-'):
            return pc_trace(args, work, tools, scenario[3:])

        options, program, warnings = SCENARIOS[scenario]
        program = [p.replace('%T', tools).replace('%C', client) for p in program]
        vcd, log_lines = run_job_in_process(args, work, options, program)
        if not log_lines:
            fail('the job reached no cartridge: cartsim logged nothing')
        result = decode(vcd, args.decoders, ['-A', 'cartlink=summary'])
        check_clean(result, 'decoding')
        compare(log_lines, summary_lines(result), warnings)
    return 0


def cut_trace(args, work, tools):
    """A trace cut in the middle of a block decodes up to the cut and says
    where it ends."""
    vcd, log_lines = run_job(args, work, ['--mode', 'game'],
                             [os.path.join(tools, 'dumpram'), 'out.bin', '80010000', '300'])
    with open(vcd) as f:
        text = f.read()
    # Cut inside the second block read: just before the time stamp that
    # lies half way through the file.
    cut = text.rfind('\n#', 0, len(text) // 2) + 1
    with open(vcd, 'w') as f:
        f.write(text[:cut])
    result = decode(vcd, args.decoders, ['-A', 'cartlink=summary'])
    check_clean(result, 'decoding the cut trace')
    decoded = summary_lines(result)
    if not decoded or not decoded[-1].startswith('warning: trace ends inside read 80010100+256'):
        fail('no warning about the cut at the end:\n  ' + '\n  '.join(decoded))
    compare(log_lines[:4], decoded[:-1], None)
    return 0


def write_vcd(path, steps):
    """A trace in cartsim's format from (data register, handshake line,
    reply nibble) steps, one status read apart."""
    names = ['D0', 'D1', 'D2', 'D3', 'D4_strobe', 'nError_handshake', 'Select_reply0',
             'PaperEnd_reply1', 'nAck_reply2', 'Busy_reply3']
    ids = 'abcdefghij'
    out = ['$timescale 1 ns $end', '$scope module cable $end']
    out += ['$var wire 1 %s %s $end' % (i, n) for i, n in zip(ids, names)]
    out += ['$upscope $end', '$enddefinitions $end']
    for t, (data, line, reply) in enumerate(steps):
        bits = [data >> b & 1 for b in range(5)] + [line] + [reply >> b & 1 for b in range(4)]
        out.append('#%d' % t)
        out += ['%d%s' % (v, i) for v, i in zip(bits, ids)]
    out.append('#%d' % len(steps))
    with open(path, 'w') as f:
        f.write('\n'.join(out) + '\n')


def swap_steps(nibble, reply):
    """One nibble swap: the idle check, the strobe, the reply, the strobe
    down and the line down."""
    return [(0, 0, 0), (0x10 | nibble, 0, 0), (0x10 | nibble, 1, reply), (0, 1, reply)]


def byte_steps(value, reply):
    return swap_steps(value >> 4, reply >> 4) + swap_steps(value & 15, reply & 15)


def out_of_step(args, work):
    """A 'G' answered with something other than 'g', and a reply with no
    nibble offered, are reported; the decoder then follows the next prefix."""
    steps = swap_steps(3, 7) + byte_steps(0x47, 0x00)
    steps += [(0, 0, 0), (0, 1, 5), (0, 0, 5)]
    for value, reply in ((0x47, 0x67), (0x54, 0x74), (0x65, 0x00), (0x00, 0x48)):
        steps += byte_steps(value, reply)
    steps += [(0, 0, 0)]
    vcd = os.path.join(work, 'made.vcd')
    write_vcd(vcd, steps)
    result = decode(vcd, args.decoders, ['-A', 'cartlink=summary'])
    check_clean(result, 'decoding the made-up trace')
    want = ['wake',
            "warning: reply out of step: 'G' answered 00 instead of 'g'",
            'warning: reply out of step: handshake line rose with no nibble offered',
            'mode 48 (reflash tool)']
    if summary_lines(result) != want:
        fail('decoded:\n  %s\nwanted:\n  %s' % ('\n  '.join(summary_lines(result)),
                                                '\n  '.join(want)))
    return 0


def block_data(args, work, tools):
    """The binary output holds the data of every block: what dumpram saved,
    and what upload sent."""
    vcd, _ = run_job(args, work, ['--mode', 'game', '--load', 'ram.bin@80010000'],
                     [os.path.join(tools, 'dumpram'), 'out.bin', '80010000', '300'])
    result = decode(vcd, args.decoders, ['-B', 'cartlink=read'])
    check_clean(result, 'decoding the read trace')
    with open(os.path.join(work, 'out.bin'), 'rb') as f:
        saved = f.read()
    if result.stdout != saved or saved != pattern(0x300):
        fail('binary output of the reads differs from the file dumpram saved')
    vcd, _ = run_job(args, work, ['--mode', 'game'],
                     [os.path.join(tools, 'upload'), 'in.bin', '80020000'])
    result = decode(vcd, args.decoders, ['-B', 'cartlink=write'])
    check_clean(result, 'decoding the write trace')
    if result.stdout != pattern(700):
        fail('binary output of the writes differs from the file uploaded')
    return 0


def check_blocks(trace, decoders, what, files):
    """The data of the blocks of each kind in files ({'read': path,
    'write': path}) equals the file."""
    for kind, file in files.items():
        result = decode(trace, decoders, ['-B', 'cartlink=' + kind])
        check_clean(result, 'decoding the %s for its %ss' % (what, kind))
        with open(file, 'rb') as f:
            data = f.read()
        if result.stdout != data:
            fail('%s: the %d bytes of %s blocks are not the %d bytes of %s' % (
                what, len(result.stdout), kind, len(data), os.path.basename(file)))


def given_trace(args):
    """A trace made elsewhere: it decodes with no option and no warning,
    and its blocks equal the files given."""
    result = decode(args.trace, args.decoders, ['-A', 'cartlink=summary'])
    check_clean(result, 'decoding the trace')
    decoded = summary_lines(result)
    warnings = [l for l in decoded if l.startswith('warning: ')]
    if warnings:
        fail('unexpected warnings:\n  ' + '\n  '.join(warnings))
    if not decoded:
        fail('the trace decodes to nothing')
    check_blocks(args.trace, args.decoders, 'trace', {
        kind: file for kind, file in (('read', args.read), ('write', args.write)) if file})
    return 0


def pc_trace(args, work, tools, name):
    """The job's two traces, cartsim's and the PC's own, decode alike with
    no option: the same commands as the log, the expected warnings only,
    and block data that equals the job's file."""
    standin = name.startswith('standin-')
    options, program, read_file, write_file, warnings = PC_SCENARIOS[
        name[len('standin-'):] if standin else name]
    cartlink = os.path.join(args.build, 'bin', 'cartlink')
    program = [p.replace('%T', tools).replace('%L', cartlink) for p in program]
    if standin:
        # The tool on a real port: the real libieee1284 and the emulated
        # ppdev, whose parport0 is wired to cartsim's cable.
        library = os.path.join(args.build, 'tests', 'support', 'ppdev', 'libppdev_standin.so')
        program = ['/bin/sh', '-c',
                   'PPDEV_STANDIN_SOCKET=${CARTLINK_LPT1#unix:} LD_PRELOAD=%s '
                   'ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 '
                   'exec env -u CARTLINK_LPT1 "$@"' % library, 'sh'] + program
    pc_vcd = os.path.join(work, 'pc.vcd')
    env = dict(os.environ, CARTLINK_TRACE=pc_vcd)
    vcd, log_lines = run_job(args, work, options, program, env)
    for what, trace in (('cartsim trace', vcd), ('PC trace', pc_vcd)):
        result = decode(trace, args.decoders, ['-A', 'cartlink=summary'])
        check_clean(result, 'decoding the ' + what)
        compare(log_lines, summary_lines(result), warnings)
        check_blocks(trace, args.decoders, what, {
            kind: os.path.join(work, file) for kind, file in
            (('read', read_file), ('write', write_file)) if file})
    return 0


if __name__ == '__main__':
    sys.exit(main())

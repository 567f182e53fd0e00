#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Checks that the manual pages match the programs:

- ENVIRONMENT names every variable the program reads: each name the
  sources pass to getenv (or build from a literal prefix, as CARTLINK_LPT
  and its number) whose bytes are in the installed program; and every
  variable it lists is one the sources know;
- EXIT STATUS names every exit status the program's code gives: the
  EXIT_ constants, return N and exit(N) of its main files, and 128 plus
  each signal the interrupt handler catches;
- cartsim(1)'s --faults paragraph lists exactly the fault words of the
  fault table (sim/cartridge/cartridge_faults.cpp), and so do the table
  of docs/cartsim.md's Faults section and cartsim --help;
- mandoc -Tlint says nothing but that the date is free-form, and no page
  writes \\' (an acute accent, not an apostrophe).

usage: check_pages.py SOURCE_DIR PREFIX
with CARTLINK_CLASSIC_TOOLS the classic tools' names, space-separated
"""
import glob
import os
import re
import signal
import subprocess
import sys

SOURCE, PREFIX = sys.argv[1], sys.argv[2]
CODE_DIRS = ['common', 'platform', 'cable', 'link', 'jobs', 'tools', 'sim']
# The classic tools, from the build's list (CARTLINK_CLASSIC_TOOLS in CMake).
CLASSIC = os.environ['CARTLINK_CLASSIC_TOOLS'].split()
problems = []


def read(path):
    with open(os.path.join(SOURCE, path), errors='replace') as f:
        return f.read()


def code_files():
    for d in CODE_DIRS:
        for path in glob.glob(os.path.join(SOURCE, d, '**', '*.[ch]*'), recursive=True):
            yield os.path.relpath(path, SOURCE)


def section(page, name):
    """The text of a section, roff font escapes and \\- taken out."""
    lines = read(page).splitlines()
    try:
        start = lines.index('.SH ' + name)
    except ValueError:
        problems.append('%s has no %s section' % (page, name))
        return ''
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith('.SH ')),
               len(lines))
    text = '\n'.join(lines[start + 1:end])
    return re.sub(r'\\f[BIRP]|\\&', '', text).replace('\\-', '-')


def variables():
    """Every environment variable the sources read."""
    names, literals = set(), set()
    for path in code_files():
        text = read(path)
        names |= set(re.findall(r'getenv\("([A-Za-z_][A-Za-z0-9_]*)"\)', text))
        if re.search(r'getenv\((?!")', text):
            names |= set(re.findall(r'"([A-Z][A-Z0-9]*_[A-Z0-9_]*)"', text))
        literals |= set(re.findall(r'"([A-Z][A-Z0-9_]+)', text))
    return names, literals


def signal_statuses():
    text = read('jobs/shared/interrupt.cpp')
    return {128 + getattr(signal, s) for s in re.findall(r'sigaction\((SIG[A-Z]+), &action', text)}


def statuses(files):
    found = set()
    for path in files:
        text = read(path)
        found |= {int(n) for n in re.findall(r'constexpr int EXIT_[A-Z_]+ = (\d+);', text)}
        found |= {int(n) for n in re.findall(r'\b(?:_?exit|return)\s*\(?(\d+)\)?;', text)}
    return found


def program_path(program):
    for d in ('bin', 'libexec/cartlink'):
        path = os.path.join(PREFIX, d, program)
        if os.path.exists(path):
            return path
    problems.append('%s is not installed in %s' % (program, PREFIX))
    return None


# What each page's program is, and the files whose exit statuses it has.
PAGES = {'cartlink': ('cartlink', ['tools/cartlink_main.cpp', 'tools/classic_tools.cpp'], True),
         'cartsim': ('cartsim', ['sim/program/cartsim_main.cpp', 'sim/program/cartsim_run.cpp',
                                 'sim/program/cartsim_serve.cpp'], False)}
for tool in CLASSIC:
    PAGES['cartlink-' + tool] = (tool, ['tools/tool_main.cpp', 'tools/usage_text.cpp'], True)

read_names, literals = variables()
# A test hook (platform/system_files.cpp: the system's files read below a
# made-up tree), not a setting for users.
read_names -= {'CARTLINK_SYSTEM_ROOT'}
for page_name, (program, files, catches_signals) in sorted(PAGES.items()):
    page = 'docs/man/%s.1' % page_name
    path = program_path(program)
    environment = section(page, 'ENVIRONMENT')
    if path:
        with open(path, 'rb') as f:
            binary = f.read()
        for name in sorted(read_names):
            if name.encode() in binary and name not in environment:
                problems.append('%s: ENVIRONMENT does not name %s, which %s reads'
                                % (page, name, program))
    for tag in re.findall(r'^\.[BI]+ +"?([A-Z][A-Z0-9_]{2,})', environment, re.M):
        if not any(tag == l or tag.startswith(l) for l in literals):
            problems.append('%s: ENVIRONMENT names %s, which no source reads' % (page, tag))
    exit_status = section(page, 'EXIT STATUS')
    wanted = statuses(files) | {0}
    if catches_signals:
        wanted |= signal_statuses()
    for status in sorted(wanted):
        if not re.search(r'\b%d\b' % status, exit_status):
            problems.append('%s: EXIT STATUS does not name %d' % (page, status))

# The fault words: the table, the page, docs/cartsim.md, cartsim --help.
fault_source = read('sim/cartridge/cartridge_faults.cpp').split('fault_table[] = {', 1)[1]
table = set(re.findall(r'^ +\{"([a-zA-Z-]+)", "', fault_source.split('\n};', 1)[0], re.M))
if not table:
    problems.append('sim/cartridge/cartridge_faults.cpp: no fault words found in fault_table')
faults = read('docs/man/cartsim.1').split('.BI \\-\\-faults', 1)[1].split('\n.TP\n', 1)[0]
faults = re.sub(r'\\f[BIRP]', '', faults).replace('\\-', '-')
on_page = set(re.findall(r'^\.B[IR]? +([a-zA-Z-]+)=', faults, re.M))
if on_page != table:
    problems.append('cartsim(1) --faults: missing %s, unknown %s'
                    % (sorted(table - on_page), sorted(on_page - table)))
section_md = read('docs/cartsim.md').split('\n## Faults\n', 1)[1].split('\n## ', 1)[0]
in_md = set(re.findall(r'^\| `([a-zA-Z-]+)=', section_md, re.M))
if in_md != table:
    problems.append('docs/cartsim.md Faults: missing %s, unknown %s'
                    % (sorted(table - in_md), sorted(in_md - table)))
cartsim = program_path('cartsim')
if cartsim:
    text = subprocess.run([cartsim, '--help'], capture_output=True, text=True).stdout
    listed = text.split('faults:', 1)[1] if 'faults:' in text else ''
    in_help = set(re.findall(r'(?:^|\s)([a-zA-Z-]+)=', listed))
    if in_help != table:
        problems.append('cartsim --help faults: missing %s, unknown %s'
                        % (sorted(table - in_help), sorted(in_help - table)))

# The pages as mandoc reads them.
for page in sorted(glob.glob(os.path.join(SOURCE, 'docs/man/*.1'))):
    name = os.path.relpath(page, SOURCE)
    if "\\'" in read(name):
        problems.append("%s writes \\' (an acute accent); an apostrophe is '" % name)
    lint = subprocess.run(['mandoc', '-Tlint', page], capture_output=True, text=True)
    for line in (lint.stdout + lint.stderr).splitlines():
        if 'cannot parse date' not in line:
            problems.append(line)

for p in problems:
    print(p)
print('%d pages, %d problems' % (len(PAGES), len(problems)))
sys.exit(1 if problems else 0)

#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Checks cartlink(1)'s JSON section against the schema: every field of
each kind of object is named in bold in the section's opening (the fields
all share) or in that kind's paragraph, and every field a paragraph names
belongs to that kind.

usage: check_manual.py SCHEMA PAGE
"""
import json
import re
import sys


def fields(schema, node, seen=()):
    """Every property name a definition allows, through $ref and allOf."""
    names = set(node.get('properties', {}))
    refs = [node['$ref']] if '$ref' in node else []
    refs += [n['$ref'] for n in node.get('allOf', []) if '$ref' in n]
    for ref in refs:
        if ref in seen:
            continue
        names |= fields(schema, schema['$defs'][ref.split('/')[-1]], seen + (ref,))
    for sub in node.get('allOf', []):
        if '$ref' not in sub:
            names |= set(sub.get('properties', {}))
    return names


def bold_words(line):
    """The bold words of a .B or .BR line (.BR alternates bold and roman)."""
    macro, _, rest = line.partition(' ')
    if macro not in ('.B', '.BR'):
        return []
    rest = re.sub(r'\\f[BIRP]', '', rest.replace('\\-', '-'))
    words = [a if a else b for a, b in re.findall(r'"([^"]*)"|(\S+)', rest)]
    if macro == '.B':
        return [' '.join(words)] if words else []
    if macro == '.BR':
        return words[0::2]
    return []


def section(page):
    lines = open(page).read().splitlines()
    start = lines.index('.SH JSON')
    end = next(i for i in range(start + 1, len(lines)) if lines[i].startswith('.SH '))
    return lines[start + 1:end]


def main():
    schema = json.load(open(sys.argv[1]))
    body = section(sys.argv[2])
    common, paragraphs, current = set(), {}, None
    i = 0
    while i < len(body):
        line = body[i]
        if line == '.TP':
            current = bold_words(body[i + 1])
            for kind in current:
                paragraphs.setdefault(kind, set())
            i += 2
            continue
        names = {w for w in bold_words(line) if re.fullmatch(r'[a-z_0-9]+', w)}
        if current is None:
            common |= names
        else:
            for kind in current:
                paragraphs[kind] |= names
        i += 1

    problems = []
    kinds = [ref['$ref'].split('/')[-1] for ref in schema['oneOf']]
    documented = {k.replace(' ', '_') for k in paragraphs}
    for kind in kinds:
        if kind not in documented:
            problems.append('the page has no paragraph for %s' % kind)
    for kind, named in paragraphs.items():
        key = kind.replace(' ', '_')
        if key not in schema['$defs']:
            problems.append('the page describes %s, which the schema lacks' % kind)
            continue
        allowed = fields(schema, schema['$defs'][key])
        for name in sorted(allowed - common - named - {'command'}):
            problems.append('%s: field %s is not on the page' % (kind, name))
        for name in sorted(named - allowed - set(kinds)):  # a command named in passing
            problems.append('%s: the page names %s, which the schema lacks' % (kind, name))
    common -= {k.replace('_', ' ') for k in kinds} | set(kinds)  # "get", "ports": commands
    for name in sorted(common - set().union(*(fields(schema, schema['$defs'][k]) for k in kinds))):
        problems.append('the page names %s for all objects, which the schema lacks' % name)
    for p in problems:
        print(p)
    print('%d kinds of object, %d problems' % (len(kinds), len(problems)))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())

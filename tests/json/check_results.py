#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Checks every cartlink run with --json that the suite made (the files
tests/support/json_record.cpp left in RECORDS) against the schema: stdout
holds exactly one JSON object on one line, the object validates (a field
the schema lacks is an error), and the exit status agrees with its result.

usage: check_results.py SCHEMA RECORDS
"""
import json
import os
import shlex
import signal
import sys

import jsonschema

CLASSIC = {'runexe', 'upload', 'dumpram', 'dumprom', 'flashrom', 'cartver'}
TAKES_VALUE = {'-p', '--port', '--backup'}


def cartlink_args(argv):
    """The words given to cartlink, or None when the run reached no cartlink."""
    for i, word in enumerate(argv):
        if os.path.basename(word) != 'cartlink':
            continue
        # sh -c 'exec "$0" ARGS < FILE' cartlink: the script's words after "$0".
        if i >= 2 and argv[i - 2] == '-c':
            words = shlex.split(argv[i - 1])
            if '$0' not in words:
                return None
            args = []
            for w in words[words.index('$0') + 1:]:
                if w[:1] in '<>|;&' or w.rstrip('0123456789')[:1] in '<>':
                    # stdout sent elsewhere (> /dev/full, | head): not captured
                    if w[:1] in '>|' or w.startswith('1>'):
                        return None
                    break
                if w == '$@':
                    args += argv[i + 1:]
                else:
                    args.append(w)
            return args
        return argv[i + 1:]
    return None


def expects_object(args):
    """False for runs that print no object by design: a classic tool's (its
    own words, --json among them, go to it) and the bytes of get and rom
    backup to stdout."""
    json_seen = False
    words = []
    i = 0
    while i < len(args):
        w = args[i]
        if w == '--':
            words += args[i + 1:]
            break
        if w.startswith('-') and w != '-':
            if w == '--json' or w.startswith('--json='):
                json_seen = True
            if w in TAKES_VALUE:
                i += 1
        else:
            if not words and w in CLASSIC:
                return False
            words.append(w)
        i += 1
    if words[:1] == ['get'] and len(words) == 4 and words[3] == '-':
        return False
    if words[:2] == ['rom', 'backup'] and len(words) == 3 and words[2] == '-':
        return False
    return json_seen


def definition(schema, obj):
    """The $defs entry that names the object's kind, for readable errors."""
    if obj.get('result') == 'usage':
        return 'usage'
    return str(obj.get('command')).replace(' ', '_')


def check(schema, record):
    args = cartlink_args(record['argv'])
    if args is None or not expects_object(args) or record['killed_by'] or \
            not record['stdout_captured']:
        return None
    out = record['stdout']
    if not out.endswith('\n') or out.count('\n') != 1:
        return 'stdout is not one line: %r' % out[:200]
    try:
        obj = json.loads(out)
    except ValueError as e:
        return 'stdout is not JSON (%s): %r' % (e, out[:200])
    if not isinstance(obj, dict):
        return 'stdout is not a JSON object: %r' % out[:200]
    validator = jsonschema.Draft202012Validator(schema)
    if not validator.is_valid(obj):
        name = definition(schema, obj)
        sub = dict(schema, **{'$ref': '#/$defs/' + name})
        sub.pop('oneOf', None)
        errors = [e.message for e in jsonschema.Draft202012Validator(sub).iter_errors(obj)] \
            if name in schema['$defs'] else ['no $defs entry "%s"' % name]
        return 'does not validate: %s\n    %s' % ('; '.join(errors) or 'matches no kind', out.strip())
    result, status = obj['result'], record['status']
    wanted = {'done': 0, 'usage': 2, 'timed_out': 124}.get(result, 1)
    if result == 'done' and obj.get('exit_code') is not None:
        wanted = obj['exit_code'] & 0xFF  # console: the program's exit code
    if result == 'interrupted':
        wanted = 128 + getattr(signal, obj['signal'], 0)
    if status != wanted:
        return 'result %s with exit status %d, not %d' % (result, status, wanted)
    return ''


def main():
    schema_path, records = sys.argv[1], sys.argv[2]
    with open(schema_path) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    names = sorted(os.listdir(records)) if os.path.isdir(records) else []
    checked, failures = 0, []
    for name in names:
        with open(os.path.join(records, name)) as f:
            record = json.load(f)
        problem = check(schema, record)
        if problem is None:
            continue
        checked += 1
        if problem:
            failures.append('cartlink %s: %s' % (shlex.join(cartlink_args(record['argv'])), problem))
    for failure in failures:
        print(failure)
    print('%d of %d objects valid against %s' % (checked - len(failures), checked, schema_path))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())

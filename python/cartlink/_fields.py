# SPDX-License-Identifier: GPL-2.0-or-later
"""The fields of each command's JSON object, as the installed schema
(cartlink-result.schema.json) names, types and describes them: the text
that the methods' docstrings end with."""

import json
import os
import textwrap

SCHEMA = 'cartlink-result.schema.json'

_TYPES = {'integer': 'int', 'string': 'str', 'boolean': 'bool', 'array': 'list',
          'object': 'dict', 'null': 'None', 'number': 'float'}


def schema_path(program):
    """The schema beside the cartlink command that runs the jobs
    (PREFIX/bin/cartlink: PREFIX/share/cartlink), else Debian's."""
    places = []
    if program:
        prefix = os.path.dirname(os.path.dirname(os.path.realpath(program)))
        places.append(os.path.join(prefix, 'share', 'cartlink', SCHEMA))
    places.append(os.path.join('/usr/share/cartlink', SCHEMA))
    for place in places:
        if os.path.isfile(place):
            return place
    return None


class _Schema:
    def __init__(self, document):
        self.document = document

    def resolve(self, ref):
        node = self.document
        for part in ref.lstrip('#/').split('/'):
            node = node[part.replace('~1', '/').replace('~0', '~')]
        return node

    def properties(self, node):
        """The properties of a $defs entry, those of what it builds on first."""
        found = {}
        bases = [node['$ref']] if '$ref' in node else []
        bases += [part['$ref'] for part in node.get('allOf', []) if '$ref' in part]
        for base in bases:
            found.update(self.properties(self.resolve(base)))
        for name, field in node.get('properties', {}).items():
            merged = dict(found.get(name, {}))
            merged.update(field)
            found[name] = merged
        return found

    def kinds(self, field, depth=0):
        if depth > 8:
            return []
        kinds = []
        if '$ref' in field:
            kinds += self.kinds(self.resolve(field['$ref']), depth + 1)
        types = field.get('type', [])
        for t in [types] if isinstance(types, str) else types:
            kinds.append(_TYPES.get(t, t))
        for part in field.get('oneOf', []) + field.get('anyOf', []):
            kinds += self.kinds(part, depth + 1)
        for value in field.get('enum', []) + ([field['const']] if 'const' in field else []):
            kinds.append('None' if value is None else type(value).__name__)
        return kinds

    def description(self, field, depth=0):
        if field.get('description') or depth > 8:
            return field.get('description', '')
        if '$ref' in field:
            return self.description(self.resolve(field['$ref']), depth + 1)
        for part in field.get('oneOf', []) + field.get('anyOf', []):
            text = self.description(part, depth + 1)
            if text:
                return text
        return ''


def describe(path, command):
    """The docstring text for command's fields ($defs name), or None."""
    try:
        with open(path, encoding='utf-8') as f:
            schema = _Schema(json.load(f))
        node = schema.document['$defs'][command]
    except (OSError, ValueError, KeyError):
        return None
    lines = ['Result fields (%s):' % os.path.basename(path)]
    for name, field in schema.properties(node).items():
        kinds = []
        for kind in schema.kinds(field):
            if kind not in kinds:
                kinds.append(kind)
        head = '%s (%s)' % (name, ' or '.join(k for k in kinds if k != 'None') +
                            (' or None' if 'None' in kinds else ''))
        text = schema.description(field)
        lines += textwrap.wrap(head + (': ' + text if text else ''), 76,
                               subsequent_indent='    ')
    return '\n'.join(lines)

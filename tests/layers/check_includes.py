#!/usr/bin/env python3
"""Checks every #include under src/ against the tables of src/LAYERS.md.

    check_includes.py [--table FILE] [--src DIR] [--targets FILE] [--self-test FIXTURE]

With no arguments it checks the tree it sits in. Prints one line per offence,
"path:line: what is wrong", and exits 1 if there is any.

--targets names a file written by the build, one line per layer target,
"target<TAB>its source folder<TAB>source;source;...", and checks that no source file is
built into the target of another layer than its own. --self-test first runs the check on a
small tree (FIXTURE/src with its own FIXTURE/LAYERS.md) whose offending lines carry the
comment "refused", and fails unless exactly those lines are named: the reading of includes
cannot quietly go blind.
"""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\b\s*(.*)$')
SPELLED = re.compile(r'^([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = ('.cpp', '.hpp', '.h', '.cc', '.hh', '.ipp', '.inl')


def glob_to_regex(pattern):
    """`*` is any part of a name (no `/` or `.`), `**` is anything."""
    out = ''
    i = 0
    while i < len(pattern):
        if pattern.startswith('**', i):
            out += '.*'
            i += 2
        elif pattern[i] == '*':
            out += '[^/.]*'
            i += 1
        else:
            out += re.escape(pattern[i])
            i += 1
    return re.compile(out + r'\Z')


class TableError(Exception):
    pass


def read_tables(path):
    """Returns the markdown tables of `path` as {first header cell: [row cells...]}."""
    tables = {}
    current = None
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.strip()
            if not line.startswith('|'):
                current = None
                continue
            cells = [c.strip() for c in line.strip('|').split('|')]
            if current is None:
                current = tables.setdefault(cells[0], [])
            elif not all(re.fullmatch(r':?-+:?', c) for c in cells):
                current.append(cells)
    return tables


class Rules:
    def __init__(self, table_path):
        self.table_path = table_path
        tables = read_tables(table_path)
        if 'layer' not in tables or 'family' not in tables:
            raise TableError(f'{table_path}: needs a "layer" table and a "family" table')
        self.layers = {}  # name -> (file patterns, uses, families)
        for cells in tables['layer']:
            if len(cells) != 4:
                raise TableError(f'{table_path}: layer row {cells}: four cells expected')
            name, files, uses, families = (c.split() for c in cells)
            if len(name) != 1 or name[0] in self.layers:
                raise TableError(f'{table_path}: layer name {cells[0]!r} empty, spaced or repeated')
            self.layers[name[0]] = (files, uses, families)
        self.families = {}
        for cells in tables['family']:
            if len(cells) != 2 or not cells[0] or cells[0] in self.families:
                raise TableError(f'{table_path}: family row {cells}: a new name and its headers expected')
            self.families[cells[0]] = cells[1].split()
        if 'system' not in self.families:
            raise TableError(f'{table_path}: no "system" family')
        for name, (files, uses, families) in self.layers.items():
            for other in uses:
                if other not in self.layers:
                    raise TableError(f'{table_path}: {name} uses {other}, which is no layer')
            for family in families:
                if family not in self.families:
                    raise TableError(f'{table_path}: {name} names {family}, which is no family')
        self.file_patterns = [(p, glob_to_regex(p), n) for n, (files, _, _) in self.layers.items() for p in files]
        self.header_patterns = [(p, glob_to_regex(p), n) for n, heads in self.families.items() for p in heads]
        self.reach = {name: self._closure(name, []) for name in self.layers}

    def _closure(self, name, path):
        if name in path:
            raise TableError(f'{self.table_path}: layers use each other in a loop: {" -> ".join(path + [name])}')
        reach = {name}
        for other in self.layers[name][1]:
            reach |= self._closure(other, path + [name])
        return reach

    def _longest(self, patterns, text, what):
        found = [(len(p), owner, p) for p, regex, owner in patterns if regex.match(text)]
        if not found:
            return None
        found.sort(reverse=True)
        if len(found) > 1 and found[0][0] == found[1][0] and found[0][1] != found[1][1]:
            raise TableError(f'{self.table_path}: {text} matches {found[0][2]} ({found[0][1]}) and '
                             f'{found[1][2]} ({found[1][1]}) equally: make one {what} pattern longer')
        return found[0][1]

    def layer_of(self, relpath):
        return self._longest(self.file_patterns, relpath, 'file')

    def family_of(self, header):
        return self._longest(self.header_patterns, header, 'header')


def sources_under(src):
    for folder, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), src)


def check(rules, src, targets=None):
    """Returns the offences as (relative path, line number, message), in file order."""
    offences = []
    edges = {}  # our file -> [(line number, our file it includes)]
    for rel in sources_under(src):
        layer = rules.layer_of(rel)
        if layer is None:
            offences.append((rel, 1, f'in no layer: add its folder to the files of one row of '
                                     f'{shown(rules.table_path, src)}'))
            continue
        with open(os.path.join(src, rel), encoding='utf-8', errors='replace') as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if m:
                    message = judge(rules, src, rel, layer, m.group(1), lambda ours: edges.setdefault(
                        rel, []).append((number, ours)))
                    if message:
                        offences.append((rel, number, message))
    offences += include_loops(edges)
    if targets is not None:
        offences += built_elsewhere(rules, src, targets)
    return sorted(offences, key=lambda o: (o[0], o[1]))


def judge(rules, src, rel, layer, spelling, note_ours):
    """What is wrong with one include of file `rel` (of `layer`), or None. Calls note_ours with
    the file it names when that is one of ours."""
    spelled = SPELLED.match(spelling)
    if not spelled:
        return f'#include {spelling.split("//")[0].strip()}: spell the header out, so that it can be checked'
    quote, header = spelled.groups()
    if quote == '"' and os.path.exists(os.path.join(src, os.path.dirname(rel), header)):
        return f'#include "{header}" is found beside the file, round the walls: spell it from src/ ("<folder>/<header>")'
    ours = os.path.normpath(header)
    if not ours.startswith('..') and os.path.isfile(os.path.join(src, ours)):
        note_ours(ours)
        owner = rules.layer_of(ours)
        allowed = rules.reach[layer]
        if owner is not None and owner not in allowed:
            return f'{layer} may not include {header} (layer {owner}); it may include {", ".join(sorted(allowed))}'
        return None
    if quote == '"':
        return f'#include "{header}": no such file under src/ (other libraries\' headers are included with <>)'
    family = rules.family_of(header)
    if family is None:
        return (f'#include <{header}> is of no third-party family: add it to the family table of '
                f'{shown(rules.table_path, src)}')
    if family != 'system' and family not in rules.layers[layer][2]:
        users = sorted(n for n, (_, _, families) in rules.layers.items() if family in families)
        return f'{layer} may not include <{header}> ({family}); only {", ".join(users) or "no layer"} may'
    return None


def shown(path, src):
    """A path as seen from the folder that holds src/ (the top of the tree)."""
    return os.path.relpath(os.path.abspath(path), os.path.dirname(os.path.abspath(src)))


def include_loops(edges):
    """Every include line that lies on a loop of our files including each other."""
    loops = []
    state = {}
    stack = []

    def visit(node):
        state[node] = 'open'
        stack.append(node)
        for _, target in edges.get(node, []):
            if state.get(target) == 'open':
                loops.append(stack[stack.index(target):] + [target])
            elif target not in state:
                visit(target)
        stack.pop()
        state[node] = 'done'

    for node in sorted(edges):
        if node not in state:
            visit(node)
    offences = {}
    for loop in loops:
        for a, b in zip(loop, loop[1:]):
            for number, target in edges[a]:
                if target == b:
                    offences.setdefault((a, number), f'include loop: {" -> ".join(loop)}')
    return [(rel, number, message) for (rel, number), message in offences.items()]


def built_elsewhere(rules, src, targets_path):
    """Each .cpp that this build compiles into a layer's target must be of that layer's row."""
    offences = []
    built = {}
    present = set()
    with open(targets_path, encoding='utf-8') as f:
        for line in f:
            if not line.strip():
                continue
            target, folder, sources = line.rstrip('\n').split('\t')
            present.add(target)
            for source in filter(None, sources.split(';')):
                path = os.path.realpath(os.path.join(folder, source))
                rel = os.path.relpath(path, os.path.realpath(src))
                if not rel.startswith('..'):
                    built.setdefault(rel, set()).add(target)
    for rel in sources_under(src):
        layer = rules.layer_of(rel)
        if not rel.endswith('.cpp') or layer not in present:
            continue
        # A source built into no target is left alone: some are built only in some builds.
        into = built.get(rel, set())
        if into and layer not in into:
            offences.append((rel, 1, f'of layer {layer} but built into {", ".join(sorted(into))}: move it in its '
                                     'CMakeLists.txt or in the layer table'))
    return offences


def self_test(fixture):
    """The fixture's offending lines say "refused": exactly those must be named."""
    src = os.path.join(fixture, 'src')
    offences = check(Rules(os.path.join(fixture, 'LAYERS.md')), src)
    expected = set()
    for rel in sources_under(src):
        with open(os.path.join(src, rel), encoding='utf-8') as f:
            expected |= {(rel, n) for n, line in enumerate(f, 1) if 'refused' in line}
    named = {(o[0], o[1]) for o in offences}
    wrong = []
    for rel, number in sorted(expected - named):
        wrong.append(f'  {rel}:{number} breaks a rule but was not named')
    for rel, number, message in offences:
        if (rel, number) not in expected:
            wrong.append(f'  {rel}:{number} was named but breaks no rule: {message}')
    if wrong:
        print(f'check_includes.py: the self-test on {fixture} failed:', *wrong, sep='\n')
        return False
    print(f'self-test: the {len(expected)} offending lines of the fixture are named, and nothing else')
    return True


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.normpath(os.path.join(here, '..', '..'))
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--table', default=os.path.join(root, 'src', 'LAYERS.md'))
    parser.add_argument('--src', default=os.path.join(root, 'src'))
    parser.add_argument('--targets')
    parser.add_argument('--self-test', metavar='FIXTURE')
    args = parser.parse_args()
    try:
        if args.self_test and not self_test(args.self_test):
            return 1
        rules = Rules(args.table)
        offences = check(rules, args.src, args.targets)
    except TableError as error:
        print(f'check_includes.py: {error}')
        return 1
    table = shown(args.table, args.src)
    for rel, number, message in offences:
        print(f'{shown(os.path.join(args.src, rel), args.src)}:{number}: {message}')
    if offences:
        print(f'{len(offences)} line(s) break the rules of {table}')
        return 1
    count = sum(1 for _ in sources_under(args.src))
    print(f'{count} files under {shown(args.src, args.src)}/: every include keeps to {table}')
    return 0


if __name__ == '__main__':
    sys.exit(main())

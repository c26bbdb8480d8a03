#!/usr/bin/env python3
"""Checks the host's includes against its layers.

Usage: check_layers.py SRC_DIR

SRC_DIR holds one folder per layer and layers.txt, the layers from the top
down (peers share a line). Fails, naming each include, when a file includes
a header of a layer above its own or of a peer, when a folder is no layer,
or when two files include each other's headers (through any chain): such a
pair has no order. layers.txt may name, for the time being, an include
("allow FILE HEADER") or a cycle ("cycle UNIT UNIT...") that is tolerated;
one that is gone is only noted.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_layers(path):
    """The layers' ranks (0 at the bottom) and the tolerated exceptions."""
    rank, tolerated, lines = {}, set(), []
    for line in open(path, encoding='utf-8'):
        words = line.split()
        if not words or words[0].startswith('#'):
            continue
        if words[0] == 'allow' and len(words) == 3:
            tolerated.add(('allow', words[1], words[2]))
        elif words[0] == 'cycle' and len(words) > 2:
            tolerated.add(('cycle',) + tuple(sorted(words[1:])))
        else:
            lines.append(words)
    for depth, names in enumerate(reversed(lines)):
        for name in names:
            rank[name] = depth
    return rank, tolerated


def sources(src):
    for folder, _, names in os.walk(src):
        for name in sorted(names):
            if name.endswith(('.h', '.cpp')):
                path = os.path.join(folder, name)
                yield os.path.relpath(path, src).replace(os.sep, '/'), path


def unit(rel):
    return os.path.splitext(rel)[0]


def cycles(graph):
    """The strongly connected groups of more than one unit (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def check(src):
    rank, tolerated = read_layers(os.path.join(src, 'layers.txt'))
    problems, seen = [], set()
    graph = {}
    for rel, path in sources(src):
        layer = rel.split('/')[0]
        if '/' not in rel or layer not in rank:
            problems.append(f'{rel}: not in a layer of layers.txt')
            continue
        text = open(path, encoding='utf-8', errors='replace').read()
        for header in INCLUDE.findall(text):
            target = header.split('/')[0]
            if '/' not in header or not os.path.exists(os.path.join(src, header)):
                continue  # not one of the host's own headers
            if target not in rank:
                problems.append(f'{rel}: includes {header}, which is in no layer')
            elif target != layer and rank[target] >= rank[layer]:
                if ('allow', rel, header) in tolerated:
                    seen.add(('allow', rel, header))
                else:
                    how = 'a peer of' if rank[target] == rank[layer] else 'a layer above'
                    problems.append(f'{rel}: includes {header}: {target} is {how} {layer}')
            if unit(header) != unit(rel):
                graph.setdefault(unit(rel), set()).add(unit(header))
    for group in cycles(graph):
        if ('cycle',) + tuple(group) in tolerated:
            seen.add(('cycle',) + tuple(group))
        else:
            problems.append('include cycle between ' + ', '.join(group))
    for gone in sorted(tolerated - seen):
        print('note: tolerated but no longer found, to be removed from layers.txt:', ' '.join(gone))
    return problems


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    problems = check(sys.argv[1])
    for problem in problems:
        print(problem)
    sys.stdout.flush()
    if problems:
        sys.exit(f'{len(problems)} include(s) against the layers')
    print('the includes follow the layers')


if __name__ == '__main__':
    main()

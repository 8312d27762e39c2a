#!/usr/bin/env python3
"""Prints the include graph of builder/ by unit (a unit is foo.h with
foo.cc) and fails when it has a cycle.  The public header vorna.h holds
only the records a host shares with the library and includes nothing, so
it stands apart as "vorna.h" below every unit; "vorna" is the entry points.

  unit_graph.py [DIR]       (default: builder/ beside this script)
"""
import os
import re
import sys


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'builder')
    units = {}
    for name in sorted(os.listdir(root)):
        base, ext = os.path.splitext(name)
        if ext not in ('.h', '.cc'):
            continue
        text = open(os.path.join(root, name)).read()
        unit = 'vorna.h' if name == 'vorna.h' else base
        deps = units.setdefault(unit, set())
        for inc in re.findall(r'^#include "([\w.]+)\.h"', text, re.M):
            if inc == 'vorna':
                dep = 'vorna.h'
            elif inc != base and os.path.exists(os.path.join(root, inc + '.h')):
                dep = inc
            else:
                continue
            if dep != unit:
                deps.add(dep)
    for unit in sorted(units):
        print('%-14s -> %s' % (unit, ' '.join(sorted(units[unit])) or '-'))
    # Depth-first search for a cycle.
    state = {}
    stack = []

    def visit(u):
        state[u] = 1
        stack.append(u)
        for v in sorted(units[u]):
            if state.get(v) == 1:
                cycle = stack[stack.index(v):] + [v]
                print('cycle: ' + ' -> '.join(cycle))
                return True
            if v not in state and visit(v):
                return True
        stack.pop()
        state[u] = 2
        return False

    for u in sorted(units):
        if u not in state and visit(u):
            return 1
    print('no cycle among %d units' % len(units))
    return 0


if __name__ == '__main__':
    sys.exit(main())

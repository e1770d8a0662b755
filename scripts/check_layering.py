#!/usr/bin/env python3
"""Checks the library layering of a configured build tree: no cycle between libraries, one
library per folder, and no quoted #include of a header from a folder whose library the including
target does not link (directly or through its dependencies).

Usage: check_layering.py <build dir>   (configures a temporary tree for cmake --graphviz; exit
status 1 when a problem is found)
"""
import json, os, re, subprocess, sys, tempfile
from collections import defaultdict

build = os.path.abspath(sys.argv[1])
cache = open(os.path.join(build, 'CMakeCache.txt')).read()
source = re.search(r'^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$', cache, re.M).group(1)

# The target graph comes from a configure of its own: regenerating the given tree would rewrite
# it under whatever builds or tests run in it at the same time.
generator = re.search(r'^CMAKE_GENERATOR:INTERNAL=(.*)$', cache, re.M).group(1)
with tempfile.TemporaryDirectory() as tmp:
    dot = os.path.join(tmp, 'deps.dot')
    subprocess.run(['cmake', '-S', source, '-B', os.path.join(tmp, 'tree'), '-G', generator,
                    '-DCMAKE_C_COMPILER_LAUNCHER=', '-DCMAKE_CXX_COMPILER_LAUNCHER=',
                    '--graphviz=' + dot], check=True, stdout=subprocess.DEVNULL)
    text = open(dot).read()
nodes = re.findall(r'"(node\d+)" \[ label = "([^"]+)", shape = (\w+)', text)
names = {n: label for n, label, _ in nodes}
# Our own static libraries; Qt's imported targets are left out.
libraries = {label for _, label, shape in nodes if shape == 'octagon' and '::' not in label}
edges = defaultdict(set)
for a, b in re.findall(r'"(node\d+)" -> "(node\d+)"', text):
    edges[names[a]].add(names[b])

def closure(t):
    seen, todo = set(), [t]
    while todo:
        for d in edges.get(todo.pop(), ()):
            if d not in seen:
                seen.add(d)
                todo.append(d)
    return seen

problems = []
# Cycles between targets.
for t in names.values():
    if t in closure(t):
        problems.append('cycle through ' + t)

# Which target builds the sources of each folder.
commands = json.load(open(os.path.join(build, 'compile_commands.json')))
folder_targets = defaultdict(set)
file_target = {}
for c in commands:
    f = os.path.realpath(c['file'])
    if not f.startswith(source + '/') or '_autogen' in f:
        continue
    m = re.search(r'\s-o\s+\S*?CMakeFiles/([^/]+)\.dir/', c['command'])
    if not m:
        continue
    file_target[f] = (m.group(1), c['command'])
    folder_targets[os.path.dirname(f)].add(m.group(1))

for folder, targets in sorted(folder_targets.items()):
    libs = sorted(t for t in targets if t in libraries)
    # Ferrylink's folder keeps its pipe records and its core apart on purpose.
    if folder.startswith(source + '/GUI/') and len(libs) > 1 and not folder.endswith('/bridge'):
        problems.append('folder %s builds %s' % (os.path.relpath(folder, source), libs))

owner = {f: sorted(t for t in ts if t in libraries) for f, ts in folder_targets.items()}
include_re = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
for f, (target, command) in sorted(file_target.items()):
    dirs = [os.path.dirname(f)] + [os.path.realpath(os.path.join(build, d))
                                   for d in re.findall(r'-I\s*(\S+)', command)]
    allowed = closure(target) | {target}
    for header in include_re.findall(open(f, errors='replace').read()):
        if header.endswith('.moc'):
            continue
        for d in dirs:
            path = os.path.join(d, header)
            if os.path.exists(path):
                hdir = os.path.dirname(os.path.realpath(path))
                libs = owner.get(hdir, [])
                if libs and not set(libs) & allowed:
                    problems.append('%s (%s) includes %s of %s, which it does not link' % (
                        os.path.relpath(f, source), target, header, '/'.join(libs)))
                break

for p in problems:
    print(p)
print('%d problem(s)' % len(problems))
sys.exit(1 if problems else 0)

#!/usr/bin/env python3
"""Checks the library layering of a configured build tree: no cycle between libraries, one
library per folder, every target of the program in its layer and linking nothing of a layer above
it, and no quoted #include of a header from a folder whose library the including target does not
link (directly or through its dependencies). Sources compiled in unity batches are read one by
one, and the headers of a library's folder count as its sources.

Usage: check_layering.py [--report] <build dir>   (configures a temporary tree for cmake
--graphviz; exit status 1 when a problem is found). --report also lists, for each target of the
program, the top-level folders under GUI/ that its sources include from.
"""
import json, os, re, subprocess, sys, tempfile
from collections import defaultdict

# The program's targets, bottom to top: each links and includes nothing of a layer above its own.
# Features reach the host framework through AppHooks and the root object's public calls; only
# the composition root knows every library.
LAYERS = [
    ('Platform and widgets', {'QuaysightQtPch', 'QuaysightPlatform', 'QuaysightWidgets',
                              'QuaysightBackgroundThreads', 'QuaysightResources',
                              'quaysight_rasterize_svg', 'FerrylinkRecords'}),
    ('Protocol core and services', {'QuaysightComm', 'QuaysightDatabase', 'QuaysightServer',
                                    'QuaysightFirmwareLoader', 'QuaysightFirmwareCatalog',
                                    'FerrylinkCore', 'Ferrylink'}),
    ('Subsystem views', {'QuaysightCommGui', 'QuaysightDatabaseViews', 'QuaysightDatabaseOnline',
                         'QuaysightBusTools', 'QuaysightDeviceViews',
                         'QuaysightFirmwareLoaderPanel'}),
    ('Host framework', {'QuaysightShell'}),
    ('Features', {'QuaysightNodes', 'QuaysightHub', 'QuaysightPlots', 'QuaysightNodePages'}),
    ('Composition root', {'QuaysightApp', 'Quaysight'}),
]
layer_of = {t: i for i, (_, targets) in enumerate(LAYERS) for t in targets}

# Headers shared on purpose without linking their library: the bootloader simulator of the tests
# writes the BootInfo tags the loader compares with (plain C++, no Qt).
SHARED_HEADERS = {('bootsim', 'BootInfoTags.h')}

args = sys.argv[1:]
report = '--report' in args
args = [a for a in args if a != '--report']
build = os.path.abspath(args[0])
cache = open(os.path.join(build, 'CMakeCache.txt')).read()
source = re.search(r'^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$', cache, re.M).group(1)
gui = source + '/GUI/'

# The target graph comes from a configure of its own: regenerating the given tree would rewrite
# it under whatever builds or tests run in it at the same time.
# It takes the tree's compilers and our options, so that it has the same targets (the fuzz targets
# of a clang folder among them).
generator = re.search(r'^CMAKE_GENERATOR:INTERNAL=(.*)$', cache, re.M).group(1)
same = ['-D%s:%s=%s' % m for m in re.findall(
    r'^(CMAKE_C_COMPILER|CMAKE_CXX_COMPILER|QUAYSIGHT_\w+):(FILEPATH|STRING|BOOL|PATH)=(.*)$',
    cache, re.M)]
with tempfile.TemporaryDirectory() as tmp:
    dot = os.path.join(tmp, 'deps.dot')
    subprocess.run(['cmake', '-S', source, '-B', os.path.join(tmp, 'tree'), '-G', generator,
                    '-DCMAKE_C_COMPILER_LAUNCHER=', '-DCMAKE_CXX_COMPILER_LAUNCHER=', *same,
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

# Which target builds the sources of each folder. A unity batch stands for the sources it
# includes; without this the libraries' own sources would never be read.
unity_re = re.compile(r'^\s*#\s*include\s+"(/[^"]+)"', re.M)
commands = json.load(open(os.path.join(build, 'compile_commands.json')))
folder_targets = defaultdict(set)
file_target = {}
target_command = {}
for c in commands:
    f = os.path.realpath(os.path.join(c['directory'], c['file']))
    m = re.search(r'\s-o\s+\S*?CMakeFiles/([^/]+)\.dir/', c['command'])
    if not m or '_autogen' in f:
        continue
    target = m.group(1)
    files = [f]
    if '/Unity/unity_' in f:
        files = [os.path.realpath(u) for u in unity_re.findall(open(f, errors='replace').read())]
    for s in files:
        # Generated sources (in a build tree inside the checkout, too) are not ours to check.
        if not s.startswith(source + '/') or s.startswith(build + '/'):
            continue
        file_target[s] = (target, c['command'])
        target_command.setdefault(target, c['command'])
        folder_targets[os.path.dirname(s)].add(target)

for folder, targets in sorted(folder_targets.items()):
    libs = sorted(t for t in targets if t in libraries)
    # Ferrylink's folder keeps its pipe records and its core apart on purpose.
    if folder.startswith(gui) and len(libs) > 1 and not folder.endswith('/bridge'):
        problems.append('folder %s builds %s' % (os.path.relpath(folder, source), libs))

owner = {f: sorted(t for t in ts if t in libraries) for f, ts in folder_targets.items()}

# The headers of a folder that one target builds are read with that target's include path.
for folder, targets in folder_targets.items():
    if not folder.startswith(gui) or len(targets) != 1:
        continue
    target = next(iter(targets))
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if name.endswith('.h') and path not in file_target:
            file_target[path] = (target, target_command[target])

# Every target built from the program's folders has its layer, and links nothing above it.
program = sorted({t for f, (t, _) in file_target.items() if f.startswith(gui)})
for t in program:
    if t not in layer_of:
        problems.append('%s is in no layer (see LAYERS in %s)' % (t, os.path.basename(__file__)))
        continue
    for d in sorted(closure(t)):
        if layer_of.get(d, -1) > layer_of[t]:
            problems.append('%s (%s) links %s (%s)' % (t, LAYERS[layer_of[t]][0], d,
                                                        LAYERS[layer_of[d]][0]))

include_re = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
reaches = defaultdict(set)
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
                real = os.path.realpath(path)
                hdir = os.path.dirname(real)
                if f.startswith(gui) and real.startswith(gui):
                    reaches[target].add(os.path.relpath(real, gui).split('/')[0])
                libs = owner.get(hdir, [])
                if libs and not set(libs) & allowed and (target, header) not in SHARED_HEADERS:
                    problems.append('%s (%s) includes %s of %s, which it does not link' % (
                        os.path.relpath(f, source), target, header, '/'.join(libs)))
                # A folder of several libraries (Ferrylink's) counts by its lowest.
                mine = layer_of.get(target, len(LAYERS))
                if libs and min(layer_of.get(l, -1) for l in libs) > mine:
                    problems.append('%s (%s) includes %s of %s, a layer above' % (
                        os.path.relpath(f, source), target, header, '/'.join(libs)))
                break

if report:
    folders = defaultdict(set)
    for f, (t, _) in file_target.items():
        if f.startswith(gui):
            folders[t].add(os.path.relpath(os.path.dirname(f), gui))
    for t in sorted(program, key=lambda t: (layer_of.get(t, len(LAYERS)), t)):
        layer = LAYERS[layer_of[t]][0] if t in layer_of else 'no layer'
        print('%s: %s (%s) includes from %s' % (layer, t, ', '.join(sorted(folders[t])),
                                                ', '.join(sorted(reaches[t])) or 'nothing'))

for p in problems:
    print(p)
print('%d problem(s)' % len(problems))
sys.exit(1 if problems else 0)

#!/usr/bin/env python3
"""Finds names that would clash when a library compiles as unity batches: file-local functions,
constants and types defined in two .cpp files of one library, and file-local functions named like
a free function declared in a header of the program. In a unity batch such a pair either fails to
compile or, worse, becomes an overload set that silently calls the other file's function.

Usage: check_unity_names.py <source root>      (exit status 1 when a clash is found)
"""
import collections
import glob
import os
import re
import sys

root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else '.')
skip = os.path.join('GUI', 'Communication', 'NiCan', 'bridge')  # built file by file

definition = re.compile(r'^(?!return\b|else\b|case\b|if\b|for\b|while\b|switch\b|namespace\b)'
                        r'[A-Za-z_][\w:<>,\*& ]*?[ \*&]([A-Za-z_]\w*)\s*\(', re.M)
constant = re.compile(r'^(?:static\s+|inline\s+)?(?:constexpr|const)\s+[\w:<>, ]*?\b([A-Za-z_]\w*)'
                      r'\s*(?:=|\{|\[)', re.M)
type_name = re.compile(r'^(?:struct|class|enum(?:\s+class)?|using(?!\s+namespace\b))\s+([A-Za-z_]\w*)', re.M)
anonymous = re.compile(r'^namespace \{\n(.*?)^\} // namespace', re.S | re.M)


def relative(path):
    return os.path.relpath(path, root)


libraries = {}
for listfile in glob.glob(os.path.join(root, 'GUI', '**', 'CMakeLists.txt'), recursive=True):
    if relative(listfile).startswith(skip):
        continue
    folder = os.path.dirname(listfile)
    text = open(listfile).read()
    for match in re.finditer(r'add_library\((\w+) STATIC(.*?)\)', text, re.S):
        libraries[match.group(1)] = [os.path.join(folder, f) for f in match.group(2).split()
                                     if f.endswith('.cpp')]

declared = collections.defaultdict(set)
for header in glob.glob(os.path.join(root, 'GUI', '**', '*.h'), recursive=True):
    if not relative(header).startswith(skip):
        for match in definition.finditer(open(header).read()):
            declared[match.group(1)].add(relative(header))

clashes = []
for library, sources in sorted(libraries.items()):
    names = collections.defaultdict(set)
    for source in sources:
        text = open(source).read()
        for pattern in (definition, constant, type_name):
            for match in pattern.finditer(text):
                head = match.group(0).split('(')[0].split('=')[0].rstrip()
                if re.search(r'::\s*' + match.group(1) + r'$', head):
                    continue  # a member or a namespace's own function
                names[match.group(1)].add(os.path.basename(source))
        for block in anonymous.finditer(text):
            for match in definition.finditer(block.group(1)):
                if match.group(1) in declared:
                    clashes.append('%s: file-local %s() shadows the one of %s' % (
                        relative(source), match.group(1), ', '.join(sorted(declared[match.group(1)]))))
    for name, files in sorted(names.items()):
        if len(files) > 1:
            clashes.append('%s: %s defined in %s' % (library, name, ', '.join(sorted(files))))

for clash in clashes:
    print(clash)
sys.exit(1 if clashes else 0)

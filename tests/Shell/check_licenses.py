#!/usr/bin/env python3
"""The licence texts sit in the "licenses" folder beside the built program, where Help > About >
Licenses looks for them (the program's own folder + "/licenses"), and the build writes them
there: a folder left over from an earlier build does not count.
Arguments: the built program, the folder the build writes the licence texts to."""
import pathlib
import sys

program = pathlib.Path(sys.argv[1]).resolve()
written = pathlib.Path(sys.argv[2]).resolve()
beside = program.parent / "licenses"
errors = []
if written != beside:
    errors.append(f"the build writes the licence texts to {written}, not beside the program "
                  f"({beside})")
# The one text the build always writes (the packages' copyright files may be missing from a
# minimal system, which the build warns about).
text = beside / "Icons-and-images.txt"
if not text.is_file() or text.stat().st_size == 0:
    errors.append(f"{text} is missing or empty")
for e in errors:
    print(e)
sys.exit(1 if errors else 0)

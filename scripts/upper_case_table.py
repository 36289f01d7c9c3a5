#!/usr/bin/env python3
"""Writes tools/qd_release/upper_case_table.inc: the simple upper-case mapping
of every UTF-16 unit of the BMP, as the C library's towupper gives it in the
C.UTF-8 locale, in runs. Both builds of the release tool fold names through
this one table, so that they take the same two names for one on Windows; run
again (on Debian) when the Unicode data is to be brought up to date."""
import ctypes
import ctypes.util
import pathlib

LC_CTYPE = 0
libc = ctypes.CDLL(ctypes.util.find_library("c"))
libc.setlocale.restype = ctypes.c_char_p
if libc.setlocale(LC_CTYPE, b"C.UTF-8") is None:
    raise SystemExit("upper_case_table: no C.UTF-8 locale")
libc.towupper.restype = ctypes.c_uint32
libc.towupper.argtypes = [ctypes.c_uint32]


def surrogate(unit):
    return 0xD800 <= unit <= 0xDFFF


# A mapping that leaves the BMP, or lands on a surrogate, has no one-unit
# form: such a unit stays as it is.
mapped = []
for unit in range(0x10000):
    if surrogate(unit):
        continue
    upper = libc.towupper(unit)
    if upper != unit and upper <= 0xFFFF and not surrogate(upper):
        mapped.append((unit, upper - unit))

# Runs of units a stride apart (1, or 2 for alternating lower and upper
# letters) that move by one delta.
runs = []  # [first, last, stride, delta]
for unit, delta in mapped:
    if runs:
        run = runs[-1]
        gap = unit - run[1]
        if run[3] == delta and gap in (1, 2) and (run[0] == run[1] or gap == run[2]):
            run[1], run[2] = unit, gap
            continue
    runs.append([unit, unit, 1, delta])

lines = ["// Written by scripts/upper_case_table.py: do not edit.",
         "// {first, last, stride, delta}: every stride-th unit from first to last",
         "// is upper-cased by adding delta."]
lines += ["{0x%04X, 0x%04X, %d, %d}," % tuple(run) for run in runs]
out = pathlib.Path(__file__).resolve().parent.parent / "tools/qd_release/upper_case_table.inc"
out.write_text("\n".join(lines) + "\n")
print("upper_case_table: %d units in %d runs" % (len(mapped), len(runs)))

#!/usr/bin/env python3
"""Under Wine: every path of an installation that the verification hands to
a file call is in the \\\\?\\ form.

Wine has no MAX_PATH limit, so a verification of a deep installation passes
there whatever form its paths take; on a default Windows a path of 260 units
or more fails unless it is in the \\\\?\\ form. Wine's file trace shows each
path as kernelbase was given it. This runs LongJoinedPath with that trace
(through the emulator, cmake/wine-run) and reads the calls between the
markers the test sets around its verifications: every call that names the
installation (the root the first marker gives) in any form.

Usage: long_path_trace.py WINE_RUN TEST_PROGRAM
"""
import os
import re
import subprocess
import sys

BEGIN = "qd-trace-verification-begins:"
END = "qd-trace-verification-ends"
CALL = re.compile(r'trace:file:(CreateFileW|FindFirstFileExW|GetFileAttributesW|GetFileAttributesExW) L"((?:[^"\\]|\\.)*)"')


def unescape(text):
    """The path a debugstr_w string shows."""
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t", "r": "\r"}.get(m.group(1), m.group(1)), text)


def names_below(path, root):
    """Whether path names the root or what is below it, in any form."""
    plain = path[4:] if path.startswith("\\\\?\\") else path
    return plain.replace("/", "\\").lower().startswith(root.lower())


def main():
    wine_run, program = sys.argv[1], sys.argv[2]
    env = dict(os.environ, WINEDEBUG="-all,+file")
    run = subprocess.run([wine_run, program, "--gtest_filter=LongJoinedPath.*"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    output = run.stdout.decode("utf-8", "replace")
    if run.returncode != 0:
        print(output[-4000:])
        print("the test itself failed (exit status %d)" % run.returncode)
        return 1
    root = None
    checked, longest, wrong = 0, 0, []
    for line in output.splitlines():
        match = CALL.search(line)
        if not match:
            continue
        path = unescape(match.group(2))
        if path.startswith(BEGIN):
            root = path[len(BEGIN):]
        elif path == END:
            root = None
        elif root is not None and names_below(path, root):
            checked += 1
            longest = max(longest, len(path))
            if not path.startswith("\\\\?\\") or "/" in path:
                wrong.append("%s %s" % (match.group(1), path))
    if checked == 0:
        print("the trace shows no call between the markers: has Wine's trace changed its form?")
        return 1
    # Wine's trace cuts a long string short (it then ends in "..."), so the
    # lengths are at most what it shows; the prefix is at the start.
    if longest < 260:
        print("the longest path was %d units: the installation is not deep enough" % longest)
        return 1
    for call in wrong[:20]:
        print("not in the \\\\?\\ form: " + call)
    if wrong:
        print("%d of %d paths were not in the \\\\?\\ form" % (len(wrong), checked))
        return 1
    print("%d paths of the installation, up to %d units, all in the \\\\?\\ form" % (checked, longest))
    return 0


if __name__ == "__main__":
    sys.exit(main())

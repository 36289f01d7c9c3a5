#!/usr/bin/env python3
"""System calls per listed file, from two `strace -c` summaries.

    syscalls_per_file.py FILES VERIFY.txt LOOP.txt

FILES is the number of listed files; VERIFY.txt and LOOP.txt are the
summaries of qd_verify_release and of hash_loop on the same installation.
Every call made at least once per ten files by either is shown, most
frequent in the verification first; start-up calls fall below that line.
"""
import sys


def calls(path):
    found = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            # % time, seconds, usecs/call, calls, [errors,] syscall
            if len(fields) >= 5 and fields[3].isdigit() and fields[-1] != "total":
                found[fields[-1]] = int(fields[3])
    return found


def main():
    files = int(sys.argv[1])
    verify, loop = calls(sys.argv[2]), calls(sys.argv[3])
    print(f"{'system call':<16}{'qd_verify_release':>18}{'hash_loop':>11}")
    for name in sorted(verify.keys() | loop.keys(), key=lambda n: -verify.get(n, 0)):
        if max(verify.get(name, 0), loop.get(name, 0)) * 10 >= files:
            print(f"{name:<16}{verify.get(name, 0) / files:>18.2f}"
                  f"{loop.get(name, 0) / files:>11.2f}")
    print(f"{'all':<16}{sum(verify.values()) / files:>18.2f}{sum(loop.values()) / files:>11.2f}")


if __name__ == "__main__":
    main()

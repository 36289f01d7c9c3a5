#!/usr/bin/env python3
"""Checks the compiled-in key record of a built file, read with objdump.

The record (verify/release_public_key.h) is alone at the start of a read-only
section ".qdkey": 16 bytes of magic ("QUILLARDEN-KEY" and two zero bytes), the
format version 1 and the flags as 32-bit little-endian integers (bit 0: the
build trusts the test key), then the 32 bytes of the public key. The expected
key and flag come from the build's configuration, so this reads the layout
independently of the qd-release tool.

Exit status 0 when the record is as expected; otherwise each fault is printed.
"""

import argparse
import re
import struct
import sys

from run_command import run

SECTION = ".qdkey"
MAGIC = b"QUILLARDEN-KEY\0\0"
RECORD_BYTES = 56


def section_flags(objdump, path):
    """The objdump -h flags of every section named SECTION."""
    lines = run([objdump, "-h", path]).splitlines()
    found = []
    for i, line in enumerate(lines):
        fields = line.split()
        if len(fields) >= 2 and fields[1] == SECTION and i + 1 < len(lines):
            found.append({flag.strip() for flag in lines[i + 1].split(",")})
    return found


def section_bytes(objdump, path):
    data = bytearray()
    for line in run([objdump, "-s", "-j", SECTION, path]).splitlines():
        dump = re.match(r"^ [0-9a-f]+ ((?:[0-9a-f]{2,8} ?){1,4})", line)
        if dump:
            data += bytes.fromhex(dump.group(1).replace(" ", ""))
    return bytes(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--file", required=True)
    parser.add_argument("--key", required=True, help="the configured key, 64 hex digits")
    parser.add_argument("--test-key", choices=("0", "1"), required=True,
                        help="1 when the build trusts the test key")
    parser.add_argument("--objdump", default="objdump")
    args = parser.parse_args()

    faults = []
    flags = section_flags(args.objdump, args.file)
    if len(flags) != 1:
        faults.append(f"{len(flags)} sections named {SECTION}, expected one")
    else:
        for wanted in ("CONTENTS", "ALLOC", "LOAD", "READONLY"):
            if wanted not in flags[0]:
                faults.append(f"the {SECTION} section is not {wanted}: {sorted(flags[0])}")
        data = section_bytes(args.objdump, args.file)
        if len(data) < RECORD_BYTES:
            faults.append(f"the {SECTION} section holds {len(data)} bytes, less than the record's {RECORD_BYTES}")
        else:
            magic, version, record_flags = struct.unpack_from("<16sII", data)
            key = data[24:RECORD_BYTES].hex()
            if magic != MAGIC:
                faults.append(f"magic {magic!r}, expected {MAGIC!r}")
            if version != 1:
                faults.append(f"format version {version}, expected 1")
            if record_flags != int(args.test_key):
                faults.append(f"flags {record_flags:#x}, expected {int(args.test_key):#x}")
            if key != args.key.lower():
                faults.append(f"key {key}, expected {args.key.lower()}")

    if faults:
        print(f"{args.file}:")
        for fault in faults:
            print(f"  {fault}")
        return 1
    print(f"{args.file}: the {SECTION} record holds the configured key"
          f" ({'test key' if args.test_key == '1' else 'release key'})")
    return 0


if __name__ == "__main__":
    sys.exit(main())

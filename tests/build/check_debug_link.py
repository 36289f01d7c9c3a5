#!/usr/bin/env python3
"""Checks that a PE deliverable is stripped and linked to its debug file.

The file carries no debug section (.debug_*, .zdebug_*) and no symbol table.
Its .gnu_debuglink section names NAME.debug (the file's own name with
".debug"), which lies beside it and whose CRC-32 is the one the section
holds. NAME.debug holds the DWARF sections and the symbols. And the mingw-w64
addr2line, given only the stripped file, reads the address of every function
in its export table as a source line (and the function, where the compiler left
it a name): it finds the debug information through the link, as it would for
a crash address.

Exit status 0 when every check holds; otherwise each fault is printed.
"""

import argparse
import os
import re
import sys
import zlib

# The tool runner of the interface check, which lies beside this script.
from run_command import run

DEBUG_SECTION = re.compile(r"^\.z?debug_")
REQUIRED_DEBUG_SECTIONS = (".debug_info", ".debug_line")


def sections(objdump, path):
    """{name: (size, file offset)} from objdump -h."""
    found = {}
    for line in run([objdump, "-h", path]).splitlines():
        entry = re.match(r"^\s*\d+\s+(\S+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)\s", line)
        if entry:
            found[entry.group(1)] = (int(entry.group(2), 16), int(entry.group(3), 16))
    return found


def symbol_count(objdump, path):
    return sum(1 for line in run([objdump, "-t", path]).splitlines() if line.startswith("["))


def parse_debuglink(data):
    """(file name, CRC-32) from a .gnu_debuglink section: the name, a NUL,
    padding to a multiple of four bytes, then the CRC in little-endian order.
    None when the section is malformed."""
    end = data.find(b"\0")
    if end <= 0:
        return None
    crc_at = (end + 1 + 3) & ~3
    if len(data) < crc_at + 4:
        return None
    return data[:end].decode("utf-8", errors="replace"), int.from_bytes(data[crc_at:crc_at + 4], "little")


def exported_addresses(objdump, path):
    """{exported name: virtual address} from objdump -p."""
    text = run([objdump, "-p", path])
    base = re.search(r"^ImageBase\s+([0-9a-f]+)", text, re.M)
    rvas = dict(re.findall(r"^\s*\[\s*(\d+)\] \+base\[\s*\d+\]\s+([0-9a-f]+) Export RVA", text, re.M))
    names = {}
    table = text.split("[Ordinal/Name Pointer] Table", 1)
    if base and len(table) == 2:
        for index, name in re.findall(r"^\s*\[\s*(\d+)\]\s+(\S+)\s*$", table[1].split("\n\n", 1)[0], re.M):
            if index in rvas:
                names[name] = int(base.group(1), 16) + int(rvas[index], 16)
    return names


def check(args, faults):
    path = args.file
    shipped = sections(args.objdump, path)
    debug_sections = sorted(name for name in shipped if DEBUG_SECTION.match(name))
    if debug_sections:
        faults.append(f"carries debug sections: {', '.join(debug_sections)}")
    symbols = symbol_count(args.objdump, path)
    if symbols:
        faults.append(f"carries a symbol table ({symbols} symbols)")

    if ".gnu_debuglink" not in shipped:
        faults.append("has no .gnu_debuglink section")
        return
    size, offset = shipped[".gnu_debuglink"]
    with open(path, "rb") as handle:
        handle.seek(offset)
        link = parse_debuglink(handle.read(size))
    if link is None:
        faults.append("its .gnu_debuglink section is malformed")
        return
    name, crc = link
    expected_name = os.path.basename(path) + ".debug"
    if name != expected_name:
        faults.append(f".gnu_debuglink names {name!r}, expected {expected_name!r}")
    debug_file = os.path.join(os.path.dirname(path), name)
    try:
        with open(debug_file, "rb") as handle:
            actual_crc = zlib.crc32(handle.read())
    except OSError as error:
        faults.append(f"the linked debug file cannot be read: {error}")
        return
    if actual_crc != crc:
        faults.append(f".gnu_debuglink holds CRC-32 {crc:08x}, {name} has {actual_crc:08x}")

    kept = sections(args.objdump, debug_file)
    missing = [section for section in REQUIRED_DEBUG_SECTIONS if section not in kept]
    if missing:
        faults.append(f"{name} lacks {', '.join(missing)}")
    if symbol_count(args.objdump, debug_file) == 0:
        faults.append(f"{name} holds no symbols")

    addresses = exported_addresses(args.objdump, path)
    if not addresses:
        faults.append("has no exported function to read through the link")
        return
    wanted = sorted(addresses)
    # GCC folds functions with identical bodies (verify_execution_permit and
    # verify_order_ticket are qd_verify_signature's): their copies keep their
    # source lines, but their DWARF entries no address, so addr2line cannot
    # name them ("??"). gdb names them from the debug file's symbols.
    lines = run([args.addr2line, "-f", "-e", path] + [hex(addresses[n]) for n in wanted]).splitlines()
    for i, function in enumerate(wanted):
        found = lines[2 * i:2 * i + 2]
        location = re.match(r"^(.+\.cpp):(\d+)", found[1]) if len(found) == 2 else None
        named = len(found) == 2 and found[0] in (function, "??")
        if not named or not location or location.group(2) == "0":
            faults.append(f"addr2line reads {function}'s address as {' '.join(found) or 'nothing'}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--file", required=True, help="the stripped PE file")
    parser.add_argument("--objdump", default="x86_64-w64-mingw32-objdump")
    parser.add_argument("--addr2line", default="x86_64-w64-mingw32-addr2line")
    args = parser.parse_args()

    faults = []
    check(args, faults)
    if faults:
        print(f"{args.file}:")
        for fault in faults:
            print(f"  {fault}")
        return 1
    print(f"{args.file}: stripped; its .gnu_debuglink names {os.path.basename(args.file)}.debug "
          "with the right CRC-32, and addr2line reads every export through it")
    return 0


if __name__ == "__main__":
    sys.exit(main())

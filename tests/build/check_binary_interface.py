#!/usr/bin/env python3
"""Checks a built deliverable's export and import tables and its headers.

PE files (read with the mingw-w64 objdump): 64-bit; exactly the exported
names, at ordinals 1..N in alphabetical order and nothing else; imports from
KERNEL32 and a C runtime and otherwise only from the system DLLs a
deliverable may use, never from USER32; the launcher is a GUI program; both
carry a version resource naming the product; both are built for address
randomisation with high-entropy addresses and for DEP, and carry stack
cookies, read from their code and their debug files' symbols. ELF files (read
with nm): exactly the exported names are defined in the dynamic symbol table.

Exit status 0 when every check holds; otherwise each fault is printed.
"""

import argparse
import os
import re
import sys

from run_command import run

# What a deliverable may import. ADVAPI32 comes with libsodium's random
# generator (RtlGenRandom, exported as SystemFunction036), which its static
# library links in behind the memory helpers that signature verification uses,
# although verification never draws a random byte; the stack guard
# (platform/win/stack_protector.cpp) takes its 8 bytes from it at start-up.
# Anything else from ADVAPI32 (the registry, say) would be new and is refused.
ALLOWED_IMPORTS = {"kernel32.dll", "msvcrt.dll", "advapi32.dll"}
UNIVERSAL_CRT = re.compile(r"^api-ms-win-crt-[a-z0-9-]+\.dll$")
RESTRICTED_IMPORTS = {"advapi32.dll": {"SystemFunction036"}}
# Loaded at run time from the system directory, never linked. An imported
# USER32 is loaded before the program's first instruction, and the DLLs that
# it imports in turn are looked for by the search order, the program's own
# directory first, so a DLL planted beside the launcher would run (or stop
# it) before anything is verified; the launcher loads USER32 only to show its
# failure message.
FORBIDDEN_IMPORTS = {
    "bcrypt.dll": "must only be loaded at run time",
    "user32.dll": "must only be loaded at run time, from the system directory",
}

PE32_PLUS_MAGIC = "020b"
GUI_SUBSYSTEM = 2
# ASLR (a relocatable image, 64-bit addresses) and DEP.
REQUIRED_DLL_CHARACTERISTICS = ("DYNAMIC_BASE", "HIGH_ENTROPY_VA", "NX_COMPAT")

# Functions that hold arrays in their frames and so must check a stack cookie
# on return (-fstack-protector-strong), by their names without parameters:
# libsodium's Ed25519 check, the verification that both files run, and the
# launcher's own entry. A name that no longer matches fails the check, so a
# rename is noticed, never a lost flag.
STACK_COOKIE_FUNCTIONS = {
    "library": ("_crypto_sign_ed25519_verify_detached", "verify_installation_observed"),
    "program": ("_crypto_sign_ed25519_verify_detached", "verify_installation_observed", "wWinMain"),
}
STACK_GUARD = "__stack_chk_guard"
STACK_CHECK_FAILED = "__stack_chk_fail"


def section(text, title):
    """The lines of an objdump -p section, from its title to the next blank line."""
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if line.strip().startswith(title):
            block = []
            for rest in lines[i + 1:]:
                if not rest.strip():
                    break
                block.append(rest)
            return block
    return None


def parse_imports(text):
    """{dll name: [function names]} from objdump -p."""
    imports = {}
    current = None
    for line in text.splitlines():
        found = re.match(r"^\s*DLL Name: (\S+)", line)
        if found:
            current = imports.setdefault(found.group(1), [])
            continue
        if current is None:
            continue
        entry = re.match(r"^\s*[0-9a-f]+\s+(\d+)\s+(\S+)\s*$", line)
        if entry:
            current.append(entry.group(2))
        elif not line.strip():
            current = None
    return imports


def check_pe(args, expected, faults):
    text = run([args.objdump, "-p", args.file])

    if "file format pei-x86-64" not in text:
        faults.append("not a 64-bit PE file (pei-x86-64)")
    magic = re.search(r"^Magic\s+([0-9a-f]+)", text, re.M)
    if not magic or magic.group(1) != PE32_PLUS_MAGIC:
        faults.append(f"optional header magic is not PE32+ ({magic.group(1) if magic else 'none'})")
    subsystem = re.search(r"^Subsystem\s+([0-9a-f]+)", text, re.M)
    if args.kind == "program" and (not subsystem or int(subsystem.group(1), 16) != GUI_SUBSYSTEM):
        faults.append(f"not a GUI-subsystem program (Subsystem {subsystem.group(1) if subsystem else 'none'})")

    # Exports: ordinal base 1, one address per name, name k at ordinal k.
    base = re.search(r"Export Address Table -- Ordinal Base (\d+)", text)
    address_count = re.search(r"^\s*Export Address Table\s+([0-9a-f]+)\s*$", text, re.M)
    names_block = section(text, "[Ordinal/Name Pointer] Table")
    if not base or not address_count or names_block is None:
        faults.append("no export table")
    else:
        base = int(base.group(1))
        if base != 1:
            faults.append(f"ordinal base is {base}, not 1")
        if int(address_count.group(1), 16) != len(expected):
            faults.append(f"{int(address_count.group(1), 16)} export addresses, expected {len(expected)}")
        found = []
        for line in names_block:
            entry = re.match(r"^\s*\[\s*(\d+)\]\s+(\S+)\s*$", line)
            if entry:
                found.append((int(entry.group(1)) + base, entry.group(2)))
        wanted = [(ordinal, name) for ordinal, name in enumerate(expected, start=1)]
        if found != wanted:
            faults.append("exports (ordinal, name) are\n    " + repr(found) + "\n  expected\n    " + repr(wanted))
    if "Forwarder RVA" in text:
        faults.append("an export is forwarded to another DLL")

    characteristics = section(text, "DllCharacteristics") or []
    for flag in REQUIRED_DLL_CHARACTERISTICS:
        if not any(line.strip() == flag for line in characteristics):
            faults.append(f"DllCharacteristics lack {flag}")

    imports = parse_imports(text)
    if not imports:
        faults.append("no import table")
    names = {dll.lower() for dll in imports}
    if "kernel32.dll" not in names:
        faults.append("imports nothing from KERNEL32.dll")
    if "msvcrt.dll" not in names and not any(UNIVERSAL_CRT.match(name) for name in names):
        faults.append("imports no C runtime (msvcrt.dll or api-ms-win-crt-*)")
    for dll, functions in sorted(imports.items()):
        lower = dll.lower()
        if lower in FORBIDDEN_IMPORTS:
            faults.append(f"imports {dll}, which {FORBIDDEN_IMPORTS[lower]}")
        elif lower not in ALLOWED_IMPORTS and not UNIVERSAL_CRT.match(lower):
            faults.append(f"imports {dll}, which is not a system DLL this {args.kind} may use")
        elif lower in RESTRICTED_IMPORTS:
            extra = sorted(set(functions) - RESTRICTED_IMPORTS[lower])
            if extra:
                faults.append(f"imports {', '.join(extra)} from {dll}")

    check_version_resource(args, faults)
    check_stack_cookies(args, faults)


def symbol_table(args):
    """{name: (address, nm type)} of the file's symbols: those of its debug
    file, where it was stripped, or its own."""
    debug_file = args.file + ".debug"
    path = debug_file if os.path.exists(debug_file) else args.file
    symbols = {}
    for line in run([args.nm, "-C", path]).splitlines():
        found = re.match(r"^([0-9a-f]+) (\w) (.+)$", line)
        if found:
            symbols.setdefault(found.group(3), (int(found.group(1), 16), found.group(2)))
    return symbols


def function_code(args, symbols):
    """{function name without parameters: [disassembled lines]}, each
    function's code up to the next function, with its .cold part."""
    names = {}
    # Section symbols (".text") share their addresses with functions.
    for name, (address, kind) in symbols.items():
        if kind in "Tt" and not name.startswith("."):
            names.setdefault(address, name.split("(", 1)[0].removesuffix(".cold"))
    code = {}
    current = None
    for line in run([args.objdump, "-d", "--no-show-raw-insn", args.file]).splitlines():
        found = re.match(r"^\s*([0-9a-f]+):\s", line)
        if not found:
            continue
        address = int(found.group(1), 16)
        if address in names:
            current = code.setdefault(names[address], [])
        if current is not None:
            current.append(line)
    return code


def check_stack_cookies(args, faults):
    symbols = symbol_table(args)
    guard = symbols.get(STACK_GUARD)
    failed = symbols.get(STACK_CHECK_FAILED)
    # In .bss the guard is written at run time; a guard in .data or .rdata
    # would be a constant that the file itself tells.
    if guard is None or guard[1] not in "Bb":
        faults.append(f"no stack cookies: {STACK_GUARD} is not a run-time variable "
                      f"(.bss) of the file ({'nm type ' + guard[1] if guard else 'not defined'})")
        return
    if failed is None or failed[1] not in "Tt":
        faults.append(f"no stack cookies: {STACK_CHECK_FAILED} is not a function of the file")
        return
    # The code reads the guard through its reference (.refptr) or, where the
    # compiler knows it local, at its own address.
    guard_addresses = {guard[0]}
    reference = symbols.get(".refptr." + STACK_GUARD)
    if reference:
        guard_addresses.add(reference[0])
    reads_guard = re.compile(r"# 0x(" + "|".join(f"{a:x}" for a in guard_addresses) + r")\b")
    calls_failed = re.compile(rf"\b(call|jmp)\s+0x{failed[0]:x}\b")
    code = function_code(args, symbols)
    for name in STACK_COOKIE_FUNCTIONS[args.kind]:
        lines = code.get(name)
        if lines is None:
            faults.append(f"no function {name}, which must carry a stack cookie")
            continue
        if not any(reads_guard.search(line) for line in lines):
            faults.append(f"{name} stores no stack cookie: it never reads {STACK_GUARD}")
        if not any(calls_failed.search(line) for line in lines):
            faults.append(f"{name} checks no stack cookie: it never calls {STACK_CHECK_FAILED}")


def utf16_value(data, key):
    """The value after a version-resource string key, or None."""
    needle = (key + "\0").encode("utf-16-le")
    at = data.find(needle)
    if at < 0:
        return None
    at += len(needle)
    while data[at:at + 2] == b"\0\0":  # padding to a 32-bit boundary
        at += 2
    end = at
    while end + 1 < len(data) and data[end:end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le", errors="replace")


def check_version_resource(args, faults):
    with open(args.file, "rb") as handle:
        data = handle.read()
    if "VS_VERSION_INFO\0".encode("utf-16-le") not in data:
        faults.append("no version resource")
        return
    wanted = {"ProductName": "Quillarden", "FileVersion": args.version,
              "OriginalFilename": args.file_name}
    for key, value in wanted.items():
        found = utf16_value(data, key)
        if found != value:
            faults.append(f"version resource {key} is {found!r}, expected {value!r}")
    if not utf16_value(data, "FileDescription"):
        faults.append("version resource has no FileDescription")


SANITIZER_PREFIXES = ("__asan_", "__lsan_", "__tsan_", "__ubsan_", "__sanitizer_")


def check_elf(args, expected, faults):
    defined = []
    for line in run([args.nm, "-D", "--defined-only", args.file]).splitlines():
        fields = line.split()
        # A sanitizer build's program holds copies of its runtime's variables.
        if len(fields) >= 3 and not fields[2].startswith(SANITIZER_PREFIXES):
            defined.append((fields[2], fields[1]))
    names = sorted(name for name, _ in defined)
    if names != sorted(expected):
        faults.append(f"dynamic symbols defined are {names}, expected {sorted(expected)}")
    for name, kind in defined:
        if name in expected and kind != "T":
            faults.append(f"{name} is not a function in the text section (nm type {kind})")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--file", required=True)
    parser.add_argument("--file-name", required=True, help="the deliverable's own file name")
    parser.add_argument("--kind", choices=("library", "program"), required=True)
    parser.add_argument("--format", choices=("pe", "elf"), required=True)
    parser.add_argument("--exports", required=True, help="comma-separated exported names")
    parser.add_argument("--version", required=True, help="the product version the version resource carries (QD_PRODUCT_VERSION)")
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--nm", default="nm")
    args = parser.parse_args()

    expected = args.exports.split(",")
    faults = []
    if expected != sorted(expected):
        faults.append(f"the export list is not in alphabetical order: {expected}")
    if args.format == "pe":
        check_pe(args, expected, faults)
    else:
        check_elf(args, expected, faults)

    if faults:
        print(f"{args.file}:")
        for fault in faults:
            print(f"  {fault}")
        return 1
    print(f"{args.file}: exports {len(expected)} names as listed"
          + ("; imports, headers, version resource and stack cookies as required"
             if args.format == "pe" else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())

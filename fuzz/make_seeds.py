#!/usr/bin/env python3
"""Writes the seed corpora of the fuzzers into fuzz/corpus/<target>/.

Run it from anywhere; it replaces the seeds it owns and leaves other files.
The driver's seeds are manifest bodies (everything after the header) for the
scratch installation that fuzz_verify_manifest.cpp writes, and seed the line
format's fuzzer too: INSTALLATION here is standard_release_files() of
tests/support/installation_builder.cpp and the one file the fuzzer adds, and
must stay in step with them.
"""
import hashlib
import pathlib

HERE = pathlib.Path(__file__).resolve().parent

INSTALLATION = [
    ("Quillarden.exe", b"launcher"),
    ("QuillardenCore.exe", b"core program"),
    ("qd_verify.dll", b"verification library"),
    ("varnel.json", b'{"varnel": 1}\n'),
    ("osterly.json", b'{"osterly": 2}\n'),
    ("mql5/Ferrowick.ex5", b"expert module"),
    ("_brannock/runtime.py", b"print('runtime')\n"),
    ("_brannock/lib/helpers.py", b"def helper(): pass\n"),
    ("ravelwood/settings.json", b"{}\n"),
]


def line(path, contents, digest=None):
    digest = digest or hashlib.sha256(contents).hexdigest()
    return digest.encode() + b" " + path.encode() + b"\n"


def body(files):
    return b"".join(line(p, c) for p, c in files)


def driver_seeds():
    intact = body(INSTALLATION)
    first_path, first_contents = INSTALLATION[0]
    return {
        "intact": intact,
        "intact_reversed": body(list(reversed(INSTALLATION))),
        "last_line_without_lf": intact[:-1],
        "crlf_lines": intact.replace(b"\n", b"\r\n"),
        "upper_case_digest": line(first_path, first_contents,
                                  hashlib.sha256(first_contents).hexdigest().upper()) + intact,
        "short_line": b"0" * 64 + b" \n" + intact,
        "no_space_at_64": b"0" * 65 + b"a\n",
        "duplicate_in_case": intact + line(first_path.upper(), first_contents),
        "launcher_in_capitals": body([(p.upper() if p == first_path else p, c)
                                      for p, c in INSTALLATION]),
        "required_entry_missing": body(INSTALLATION[1:]),
        "unlisted_runtime_file": body([f for f in INSTALLATION if f[0] != "_brannock/lib/helpers.py"]),
        "unlisted_data_file": body([f for f in INSTALLATION if not f[0].startswith("ravelwood/")]),
        "wrong_digest": line(first_path, b"other") + intact[len(line(first_path, first_contents)):],
        "missing_file": intact + line("_brannock/absent.py", b""),
        "reserved_name": intact + line("_brannock/con.py", b""),
        "superscript_device": intact + line("_brannock/COM\u00b9.py", b""),
        "invalid_utf8": intact + b"0" * 64 + b" _brannock/\xc3(\n",
        "parent_segment": intact + line("_brannock/../Quillarden.exe", b"launcher"),
        "empty": b"",
        "lf_alone": b"\n",
    }


def path_seeds():
    return {
        "nested": b"a/b/c.d",
        "dot_config": b".config/x",
        "reserved_ascii": b"lib/Con.txt",
        "com_digit": b"COM0.log",
        "com_alone": b"COM/LPT",
        "com10": b"COM10",
        "superscript_one": "COM\u00b9".encode(),
        "superscript_two_ext": "lpt\u00b2.txt".encode(),
        "superscript_then_letter": "Com\u00b3x".encode(),
        "fullwidth_digit": "COM\uff11".encode(),
        "two_separators": b"a//b",
        "backslash": b"a\\b",
        "drive": b"C:/x",
        "trailing_dot": b"a.txt.",
        "trailing_space": b"a /b",
        "carriage_return": b"Quillarden.exe\r",
        "four_byte_letter": "dir/\U0001f600.bin".encode(),
        "encoded_surrogate": b"a\xed\xa0\x80",
        "overlong_slash": b"a\xc0\xafb",
        "truncated_sequence": b"a\xe2\x82",
        "ascii_4095": b"a" * 4095,
        "ascii_4096": b"a" * 4096,
        "ascii_4097": b"a" * 4097,
        "two_byte_letters_4096": "\u00e9".encode() * 2048,
    }


# ---- Deliverables for fuzz_executable_file: small ELF and PE files laid out
# as the linkers lay them out, with the key record, and the faults.

KEY = bytes(range(32))


def record(flags=0, magic=b"QUILLARDEN-KEY\0\0"):
    return magic + (1).to_bytes(4, "little") + flags.to_bytes(4, "little") + KEY


def le(value, width):
    return value.to_bytes(width, "little")


def pad(data, alignment):
    return data + b"\0" * (-len(data) % alignment)


def elf(sections, segment_offset_delta=0):
    """A 64-bit ELF file: a header, one PT_LOAD per section, the sections,
    the section name table and the section headers."""
    names = b"\0"
    name_at = []
    for name, _ in sections:
        name_at.append(len(names))
        names += name + b"\0"
    shstrtab_name = len(names)
    names += b".shstrtab\0"
    body = bytearray(64 + 56 * len(sections))
    offsets = []
    for _, contents in sections:
        body = bytearray(pad(bytes(body), 16))
        offsets.append(len(body))
        body += contents
    names_at = len(body)
    body += names
    body = bytearray(pad(bytes(body), 8))
    table_at = len(body)
    count = len(sections) + 2
    body += b"\0" * (64 * count)
    body[0:16] = b"\x7fELF\x02\x01\x01" + b"\0" * 9
    body[16:24] = le(3, 2) + le(62, 2) + le(1, 4)
    body[0x20:0x28] = le(64, 8)
    body[0x28:0x30] = le(table_at, 8)
    body[0x34:0x40] = le(64, 2) + le(56, 2) + le(len(sections), 2) + le(64, 2) + le(count, 2) + \
        le(count - 1, 2)
    for i, (_, contents) in enumerate(sections):
        address = 0x1000 * (i + 1)
        segment = 64 + 56 * i
        body[segment:segment + 56] = le(1, 4) + le(4, 4) + \
            le(offsets[i] + segment_offset_delta, 8) + le(address, 8) + le(address, 8) + \
            le(len(contents), 8) + le(len(contents), 8) + le(0x1000, 8)
        header = table_at + 64 * (i + 1)
        body[header:header + 64] = le(name_at[i], 4) + le(1, 4) + le(2, 8) + le(address, 8) + \
            le(offsets[i], 8) + le(len(contents), 8) + le(0, 8) + le(1, 8) + le(0, 8)
    header = table_at + 64 * (count - 1)
    body[header:header + 64] = le(shstrtab_name, 4) + le(3, 4) + le(0, 8) + le(0, 8) + \
        le(names_at, 8) + le(len(names), 8) + le(0, 8) + le(1, 8) + le(0, 8)
    return bytes(body)


def pe(sections, file_alignment=0x200, raw_delta=0):
    """A PE32+ file: MS-DOS header, PE header at 0x80, optional header of 240
    bytes, the section table, each section's raw data aligned; raw_delta
    moves the last section's PointerToRawData."""
    head = bytearray(0x80)
    head[0:2] = b"MZ"
    head[0x3C:0x40] = le(0x80, 4)
    coff = b"PE\0\0" + le(0x8664, 2) + le(len(sections), 2) + b"\0" * 12 + le(240, 2) + \
        le(0x2022, 2)
    optional = bytearray(240)
    optional[0:2] = le(0x20B, 2)
    optional[32:40] = le(0x1000, 4) + le(file_alignment, 4)
    optional[56:64] = le(0x1000 * (len(sections) + 1), 4) + \
        le(max(0x200, file_alignment), 4)
    optional[108:112] = le(16, 4)
    headers = bytes(head) + coff + bytes(optional)
    table_at = len(headers)
    out = bytearray(pad(headers + b"\0" * (40 * len(sections)), max(0x200, file_alignment)))
    for i, (name, contents) in enumerate(sections):
        raw_at = len(out)
        out += pad(contents, file_alignment)
        header = table_at + 40 * i
        delta = raw_delta if i == len(sections) - 1 else 0
        out[header:header + 40] = name.ljust(8, b"\0") + le(len(contents), 4) + \
            le(0x1000 * (i + 1), 4) + le(len(out) - raw_at, 4) + le(raw_at + delta, 4) + \
            b"\0" * 12 + le(0x40000040, 4)
    return bytes(out)


def executable_seeds():
    one = record()
    return {
        "elf_record": elf([(b".qdkey", one)]),
        "elf_test_key": elf([(b".qdkey", record(1))]),
        "elf_two_sections": elf([(b".text", b"code"), (b".qdkey", one)]),
        "elf_segment_elsewhere": elf([(b".qdkey", one)], segment_offset_delta=16),
        "elf_second_record": elf([(b".qdkey", one)]) + one,
        "elf_two_qdkey": elf([(b".qdkey", one), (b".qdkey", one)]),
        "elf_no_record": elf([(b".rodata", b"data")]),
        "pe_record": pe([(b".text", b"code"), (b".qdkey", one)]),
        "pe_unaligned": pe([(b".qdkey", one + b"\0" * 200 + one)], raw_delta=0x100),
        "pe_second_record": pe([(b".qdkey", one), (b".rdata", one)]),
        "pe_file_alignment_4096": pe([(b".qdkey", one)], file_alignment=0x1000),
        "pe_cut": pe([(b".qdkey", one)])[:0x220],
        "pe_other_magic": pe([(b".qdkey", record(0, b"QUILLARDEN-KEZ\0\0"))]),
    }


def write(target, seeds):
    directory = HERE / "corpus" / target
    directory.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (directory / name).write_bytes(data)


if __name__ == "__main__":
    write("fuzz_verify_manifest", driver_seeds())
    write("fuzz_manifest_lines", driver_seeds())
    write("fuzz_path_rules", path_seeds())
    write("fuzz_executable_file", executable_seeds())

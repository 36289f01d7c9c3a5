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


def write(target, seeds):
    directory = HERE / "corpus" / target
    directory.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (directory / name).write_bytes(data)


if __name__ == "__main__":
    write("fuzz_verify_manifest", driver_seeds())
    write("fuzz_manifest_lines", driver_seeds())
    write("fuzz_path_rules", path_seeds())

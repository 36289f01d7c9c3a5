#!/usr/bin/env python3
"""Writes a signed installation of random file contents for the benchmarks.

    make_installation.py ROOT --files N --bytes B --layout nested|runtime|minimal
                         [--launcher EXE] [--library DLL]

N counts every manifest entry, the six required ones included; B is the total
size of the listed files. "nested" spreads the files over a tree of nested
directories below the root, "_brannock" and "ravelwood" among them, with
sizes drawn from a long-tailed distribution; "runtime" puts every file but
the required ones under "_brannock", all of them small; "minimal" puts them
directly into the root, of equal size, and creates no directory beyond those
the required entries and the runtime directory need (with N = 7: one file
and the required entries, for timing the start-up). The manifest is
signed with the repository's test key (openssl pkeyutl), which the
development builds trust. --launcher and --library copy the built
deliverables in as "Quillarden.exe" and "qd_verify.dll", so that the launcher
can verify the installation it is started from.

Besides the installation it writes ROOT.files: the absolute paths of every
listed file, NUL-separated, for the SHA-256 bound over the same files.
"""
import argparse
import hashlib
import os
import pathlib
import random
import re
import shutil
import subprocess
import tempfile

REPO = pathlib.Path(__file__).resolve().parent.parent
HEADER = b"QUILLARDEN-NATIVE-MANIFEST-1\n"
REQUIRED = ["Quillarden.exe", "QuillardenCore.exe", "qd_verify.dll",
            "varnel.json", "osterly.json", "mql5/Ferrowick.ex5"]
CHUNK = 1 << 20


def test_key_pem(directory):
    """The test key as a PEM file, from the seed in tests/support."""
    text = (REPO / "tests/support/test_release_key.h").read_text()
    seed = re.search(r'TEST_RELEASE_KEY_SEED_HEX\[\] =\s*"([0-9a-f]{64})"', text).group(1)
    der = bytes.fromhex("302e020100300506032b657004220420" + seed)  # PKCS#8 Ed25519
    der_path = pathlib.Path(directory) / "key.der"
    pem_path = pathlib.Path(directory) / "key.pem"
    der_path.write_bytes(der)
    subprocess.run(["openssl", "pkey", "-inform", "DER", "-in", der_path, "-out", pem_path],
                   check=True)
    return pem_path


def nested_paths(rng, count):
    """count relative paths spread over a tree of nested directories."""
    tops = ["_brannock/lib", "_brannock/lib/site-packages", "ravelwood", "assets", "mql5/include",
            "plugins"]
    directories = []
    for i in range(max(1, count // 24)):
        depth = rng.randint(0, 3)
        parts = [rng.choice(tops)] + [f"d{rng.randint(0, 9)}{i % 7}" for _ in range(depth)]
        directories.append("/".join(parts))
    return [f"{rng.choice(directories)}/file{i:05d}.bin" for i in range(count)]


def runtime_paths(count):
    """count paths under "_brannock", as a Python runtime lays out its modules."""
    return [f"_brannock/lib/python3.11/site-packages/pkg{i // 128:03d}/module{i:05d}.py"
            for i in range(count)]


def minimal_paths(count):
    """count paths directly in the root."""
    return [f"file{i:05d}.bin" for i in range(count)]


def sizes_for(rng, count, total, layout):
    if count == 0:
        return []
    if layout == "minimal":
        weights = [1.0] * count
    elif layout == "runtime":
        weights = [rng.uniform(0.25, 1.75) for _ in range(count)]
    else:
        weights = [rng.lognormvariate(0, 1.6) for _ in range(count)]
    scale = total / sum(weights)
    sizes = [int(w * scale) for w in weights]
    sizes[0] += total - sum(sizes)
    return sizes


def write_random(path, size):
    digest = hashlib.sha256()
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "wb") as out:
        while size > 0:
            block = os.urandom(min(size, CHUNK))
            digest.update(block)
            out.write(block)
            size -= len(block)
    return digest.hexdigest()


def write_copy(path, source):
    path.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy(source, path)  # with its mode: the launcher is started from here
    return hashlib.sha256(path.read_bytes()).hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root", type=pathlib.Path)
    parser.add_argument("--files", type=int, required=True)
    parser.add_argument("--bytes", type=int, required=True)
    parser.add_argument("--layout", choices=["nested", "runtime", "minimal"], required=True)
    parser.add_argument("--launcher", type=pathlib.Path)
    parser.add_argument("--library", type=pathlib.Path)
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    root = args.root.resolve()
    root.mkdir(parents=True)
    others = args.files - len(REQUIRED)
    paths = {"nested": lambda: nested_paths(rng, others), "runtime": lambda: runtime_paths(others),
             "minimal": lambda: minimal_paths(others)}[args.layout]()

    lines = []
    listed = []
    copies = {"Quillarden.exe": args.launcher, "qd_verify.dll": args.library}
    for path in REQUIRED:
        if copies.get(path):
            digest = write_copy(root / path, copies[path])
        else:
            digest = write_random(root / path, 4096)
        lines.append(f"{digest} {path}\n")
        listed.append(root / path)
    required_bytes = sum(p.stat().st_size for p in listed)
    for path, size in zip(paths, sizes_for(rng, others, max(0, args.bytes - required_bytes),
                                            args.layout)):
        lines.append(f"{write_random(root / path, size)} {path}\n")
        listed.append(root / path)
    # Every installation has a runtime directory, even one without files in it.
    (root / "_brannock").mkdir(exist_ok=True)

    manifest = root / "native-integrity.txt"
    manifest.write_bytes(HEADER + "".join(lines).encode())
    with tempfile.TemporaryDirectory() as keys:
        subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", test_key_pem(keys), "-rawin",
                        "-in", manifest, "-out", root / "native-integrity.sig"], check=True)
    pathlib.Path(str(root) + ".files").write_bytes(b"\0".join(str(p).encode() for p in listed))
    print(f"{root}: {len(listed)} files, {sum(p.stat().st_size for p in listed)} bytes")


if __name__ == "__main__":
    main()

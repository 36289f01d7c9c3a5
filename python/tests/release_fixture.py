"""Test support for the binding: signing through libsodium (by ctypes) with
the repository's test key, and small installations signed with it."""

import ctypes
import ctypes.util
import hashlib
import os
import re

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_LIBRARY = os.path.join(REPO, "build", "posix", "qd_verify.dll")
DEFAULT_RELEASE_TOOL = os.path.join(REPO, "build", "posix", "tools", "qd-release")
TEST_KEY_HEADER = os.path.join(REPO, "tests", "support", "test_release_key.h")
SECRET_KEY_HEADER = "QUILLARDEN-RELEASE-SECRET-KEY-1\n"

MANIFEST_HEADER = b"QUILLARDEN-NATIVE-MANIFEST-1\n"
REQUIRED_FILES = {
    "Quillarden.exe": b"launcher\n",
    "QuillardenCore.exe": b"core program\n",
    "qd_verify.dll": b"library\n",
    "varnel.json": b'{"varnel": 1}\n',
    "osterly.json": b'{"osterly": 2}\n',
    "mql5/Ferrowick.ex5": b"sample module\n",
    "_brannock/python311.zip": b"runtime\n",
    "_brannock/lib/site.py": b"# site\n",
}


def library_path():
    return os.environ.get("QD_VERIFY_LIBRARY") or DEFAULT_LIBRARY


def release_tool_path():
    return os.environ.get("QD_RELEASE_TOOL") or DEFAULT_RELEASE_TOOL


def package_dir():
    """Where the package under test is imported from: QD_VERIFY_PACKAGE_DIR
    (an installed copy), by default the tree's python/."""
    return os.environ.get("QD_VERIFY_PACKAGE_DIR") or os.path.join(REPO, "python")


def project_version():
    """The product's version, from the project() call of CMakeLists.txt."""
    with open(os.path.join(REPO, "CMakeLists.txt"), encoding="utf-8") as cmake:
        match = re.search(r"project\(\s*Quillarden\s+VERSION\s+([0-9.]+)", cmake.read())
    if match is None:
        raise RuntimeError("no project version in CMakeLists.txt")
    return match.group(1)


def _header_hex(name):
    with open(TEST_KEY_HEADER, encoding="ascii") as header:
        text = header.read()
    match = re.search(name + r'\[\]\s*=\s*"([0-9a-f]{64})"', text)
    if match is None:
        raise RuntimeError("no %s in %s" % (name, TEST_KEY_HEADER))
    return bytes.fromhex(match.group(1))


class Signer:
    """Ed25519 signing with a key made from a 32-byte seed."""

    def __init__(self, seed):
        name = ctypes.util.find_library("sodium")
        if name is None:
            raise RuntimeError("libsodium not found (install libsodium23)")
        self._sodium = sodium = ctypes.CDLL(name)
        if sodium.sodium_init() < 0:
            raise RuntimeError("sodium_init failed")
        self.public_key = (ctypes.c_uint8 * 32)()
        self._secret_key = (ctypes.c_uint8 * 64)()
        if sodium.crypto_sign_seed_keypair(self.public_key, self._secret_key, bytes(seed)) != 0:
            raise RuntimeError("crypto_sign_seed_keypair failed")
        self.public_key = bytes(self.public_key)

    def sign(self, message):
        message = bytes(message)
        signature = (ctypes.c_uint8 * 64)()
        if self._sodium.crypto_sign_detached(signature, None, message,
                                             ctypes.c_ulonglong(len(message)),
                                             self._secret_key) != 0:
            raise RuntimeError("crypto_sign_detached failed")
        return bytes(signature)


def repository_test_key_signer():
    signer = Signer(_header_hex("TEST_RELEASE_KEY_SEED_HEX"))
    if signer.public_key != _header_hex("TEST_RELEASE_PUBLIC_KEY_HEX"):
        raise RuntimeError("the test key's seed and public half disagree")
    return signer


def write_test_key_file(path):
    """The repository's test key as a qd-release secret key file, owner-only."""
    seed = _header_hex("TEST_RELEASE_KEY_SEED_HEX")
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(descriptor, "w", encoding="ascii") as key:
        key.write(SECRET_KEY_HEADER + seed.hex() + "\n")


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def sign_installation(root, signer):
    """Writes the manifest of every file below root (but the two release
    files) and its signature."""
    entries = []
    for directory, subdirectories, files in os.walk(root):
        subdirectories.sort()
        for name in files:
            full = os.path.join(directory, name)
            relative = os.path.relpath(full, root).replace(os.sep, "/")
            if relative in ("native-integrity.txt", "native-integrity.sig"):
                continue
            with open(full, "rb") as contents:
                digest = hashlib.sha256(contents.read()).hexdigest()
            entries.append((relative.encode("utf-8"), digest.encode("ascii")))
    manifest = MANIFEST_HEADER + b"".join(
        digest + b" " + path + b"\n" for path, digest in sorted(entries))
    write_file(os.path.join(root, "native-integrity.txt"), manifest)
    write_file(os.path.join(root, "native-integrity.sig"), signer.sign(manifest))


def build_installation(root, signer):
    """An installation with every required entry, signed by signer."""
    for relative, data in REQUIRED_FILES.items():
        write_file(os.path.join(root, *relative.split("/")), data)
    sign_installation(root, signer)

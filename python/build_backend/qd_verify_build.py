"""The build backend of the qd-verify package: the standard library only.

pip imports it from this directory (pyproject.toml's backend-path), so a
wheel builds without a network and without setuptools or wheel, with or
without build isolation, on every Python from 3.8 on. The package is pure
Python: a wheel holds qd_verify/ and its .dist-info, nothing else.

Both a wheel and an sdist are reproducible: their entries are sorted, carry
one fixed time (SOURCE_DATE_EPOCH when set, else 1980-01-01) and fixed
permissions, and hold no path of the machine that built them.
"""

import base64
import gzip
import hashlib
import io
import os
import re
import tarfile
import time
import zipfile

NAME = "qd-verify"
DIST_NAME = "qd_verify"
PACKAGE = "qd_verify"
# Beside this directory: the project's root (python/).
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

SUMMARY = ("ctypes binding of Quillarden's qd_verify.dll: release and signature checks "
           "for the core program")
AUTHOR = "Quillarden"
LICENSE = "Proprietary: part of Quillarden, shipped with it"
CLASSIFIERS = (
    "License :: Other/Proprietary License",
    "Operating System :: Microsoft :: Windows",
    "Operating System :: POSIX :: Linux",
    "Programming Language :: Python :: 3",
    "Typing :: Typed",
)
REQUIRES_PYTHON = ">=3.8"
# The oldest time a zip entry can hold.
ZIP_EPOCH = 315532800


def _version():
    """__version__ of the package, its one source."""
    with open(os.path.join(ROOT, PACKAGE, "__init__.py"), encoding="utf-8") as source:
        found = re.search(r'^__version__ = "([^"]+)"$', source.read(), re.MULTILINE)
    if found is None:
        raise RuntimeError("no __version__ in %s/__init__.py" % PACKAGE)
    return found.group(1)


def _timestamp():
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    return max(int(epoch), ZIP_EPOCH) if epoch else ZIP_EPOCH


def _read(relative):
    with open(os.path.join(ROOT, relative), "rb") as source:
        return source.read()


def _package_files():
    """The package's files, relative to ROOT with '/', sorted: what a wheel
    installs. Bytecode and editor leftovers are not the package's."""
    found = []
    for directory, subdirectories, names in os.walk(os.path.join(ROOT, PACKAGE)):
        subdirectories[:] = sorted(d for d in subdirectories if d != "__pycache__")
        for name in names:
            if name.endswith((".py", ".typed")):
                path = os.path.join(directory, name)
                found.append(os.path.relpath(path, ROOT).replace(os.sep, "/"))
    return sorted(found)


def _metadata():
    """Core metadata 2.1, with README.md as the long description."""
    lines = [
        "Metadata-Version: 2.1",
        "Name: " + NAME,
        "Version: " + _version(),
        "Summary: " + SUMMARY,
        "Author: " + AUTHOR,
        "License: " + LICENSE,
    ]
    lines += ["Classifier: " + classifier for classifier in CLASSIFIERS]
    lines += [
        "Requires-Python: " + REQUIRES_PYTHON,
        "Description-Content-Type: text/markdown",
    ]
    readme = _read("README.md").decode("utf-8")
    return ("\n".join(lines) + "\n\n" + readme).encode("utf-8")


def _wheel_file():
    return (b"Wheel-Version: 1.0\nGenerator: qd_verify_build\nRoot-Is-Purelib: true\n"
            b"Tag: py3-none-any\n")


def _dist_info_files():
    """The .dist-info's files but RECORD, in order."""
    return [
        ("METADATA", _metadata()),
        ("WHEEL", _wheel_file()),
        ("top_level.txt", (PACKAGE + "\n").encode("ascii")),
    ]


def _dist_info():
    return "%s-%s.dist-info" % (DIST_NAME, _version())


def _zip_entry(archive, name, data, timestamp):
    info = zipfile.ZipInfo(name, date_time=_zip_time(timestamp))
    info.external_attr = 0o100644 << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    info.create_system = 3  # a POSIX host's mode bits, whatever the host
    archive.writestr(info, data)


def _zip_time(timestamp):
    return time.gmtime(timestamp)[:6]


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return "%s,sha256=%s,%d\n" % (name, digest, len(data))


# ---- The hooks pip calls (PEP 517) ------------------------------------------------

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    directory = os.path.join(metadata_directory, _dist_info())
    os.makedirs(directory, exist_ok=True)
    for name, data in _dist_info_files():
        with open(os.path.join(directory, name), "wb") as target:
            target.write(data)
    return _dist_info()


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    name = "%s-%s-py3-none-any.whl" % (DIST_NAME, _version())
    timestamp = _timestamp()
    entries = [(path, _read(path)) for path in _package_files()]
    entries += [(_dist_info() + "/" + file_name, data) for file_name, data in _dist_info_files()]
    record_name = _dist_info() + "/RECORD"
    record = "".join(_record_line(path, data) for path, data in entries) + record_name + ",,\n"
    entries.append((record_name, record.encode("utf-8")))
    target = os.path.join(wheel_directory, name)
    with zipfile.ZipFile(target, "w") as archive:
        for path, data in entries:
            _zip_entry(archive, path, data, timestamp)
    return name


def build_sdist(sdist_directory, config_settings=None):
    base = "%s-%s" % (DIST_NAME, _version())
    name = base + ".tar.gz"
    timestamp = _timestamp()
    files = ["README.md", "build_backend/qd_verify_build.py", "pyproject.toml"]
    files += _package_files()
    members = [(path, _read(path)) for path in sorted(files)]
    members.append(("PKG-INFO", _metadata()))
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as archive:
        for path, data in members:
            info = tarfile.TarInfo(base + "/" + path)
            info.size = len(data)
            info.mtime = timestamp
            info.mode = 0o644
            info.uname = info.gname = ""
            archive.addfile(info, io.BytesIO(data))
    with open(os.path.join(sdist_directory, name), "wb") as target:
        # No file name and a fixed time in the gzip header either.
        with gzip.GzipFile(filename="", mode="wb", fileobj=target, mtime=timestamp) as packed:
            packed.write(raw.getvalue())
    return name

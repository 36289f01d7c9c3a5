"""ctypes binding of qd_verify.dll for the core program.

    from qd_verify import QdVerify
    qd = QdVerify(os.path.join(root, "qd_verify.dll"))   # an absolute path
    if not qd.verify_release(root):
        ...

The library is loaded from the absolute path given, never searched for, and
its six functions are bound by name; a library without all six is refused.
Every check answers True or False; the library never says why it refused, and
neither does this binding.

Arguments are checked before the library is called. Data arguments must be
bytes-like (bytes, bytearray or memoryview); anything else, str included,
raises TypeError. Each is copied into a ctypes buffer that lives only for the
call, so the library never sees Python's own memory and no pointer outlives a
call. A message longer than MAX_SIGNED_MESSAGE_BYTES (2,097,152 bytes) is
passed on like any other and refused by the library: the answer is False.
"""

from __future__ import annotations

import ctypes
import ntpath
import os
import sys
from typing import Tuple, Union

__all__ = [
    "QdVerify",
    "QdVerifyError",
    "SECURITY_ABI",
    "PUBLIC_KEY_BYTES",
    "SIGNATURE_BYTES",
    "MAX_SIGNED_MESSAGE_BYTES",
    "__version__",
]

#: The version of this binding; the same as the product's.
__version__ = "1.0.0"

#: The interface version this binding is written for.
SECURITY_ABI = 1
#: The length of the release public key.
PUBLIC_KEY_BYTES = 32
#: The length of an Ed25519 signature.
SIGNATURE_BYTES = 64
#: The longest message the three signature checks accept, inclusive.
MAX_SIGNED_MESSAGE_BYTES = 2097152

#: What the data arguments accept.
BytesLike = Union[bytes, bytearray, memoryview]
#: What the path arguments accept.
PathArgument = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]



class QdVerifyError(OSError):
    """The file loaded is not the qd_verify.dll this binding is written for:
    it lacks one of the six functions, or has another interface version."""


_u8_p = ctypes.POINTER(ctypes.c_uint8)
_u16_p = ctypes.POINTER(ctypes.c_uint16)
_SIGNATURE_CHECKS = ("qd_verify_signature", "verify_execution_permit", "verify_order_ticket")
# Every export of the library, as its interface version 1 has them.
_EXPORTS = ("qd_security_abi", "qd_get_public_key") + _SIGNATURE_CHECKS + ("qd_verify_release",)


def _byte_buffer(value: BytesLike, name: str) -> "Tuple[ctypes.Array[ctypes.c_uint8], int]":
    """A fresh ctypes copy of a bytes-like value and its length.

    The buffer has at least one element, so an empty message is passed as a
    valid pointer with length 0 (the library refuses a null message)."""
    if isinstance(value, memoryview):
        value = value.tobytes()  # also flattens non-contiguous views
    elif not isinstance(value, (bytes, bytearray)):
        raise TypeError("%s must be bytes, bytearray or memoryview, not %s"
                        % (name, type(value).__name__))
    length = len(value)
    buffer = (ctypes.c_uint8 * max(length, 1))()
    ctypes.memmove(buffer, bytes(value), length)
    return buffer, length


def _path_text(value: PathArgument, name: str) -> str:
    """The path as str: a str, bytes or path-like value, decoded as os.fsdecode
    does; TypeError for anything else, ValueError for a NUL."""
    try:
        path = os.fspath(value)
    except TypeError:
        raise TypeError("%s must be str, bytes or os.PathLike, not %s"
                        % (name, type(value).__name__)) from None
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    if "\0" in path:
        raise ValueError("%s must not contain a NUL character" % name)
    return path


def _is_absolute(path: str, windows: bool) -> bool:
    """Whether path names one place whatever the current directory and drive.

    On Windows that is a drive letter, a colon and a separator (C:\\...), or
    two separators (\\\\server\\share\\..., \\\\?\\...); "C:name" and "\\name"
    depend on the current directory of a drive or the current drive. On POSIX
    it is a leading "/"."""
    if not windows:
        return path.startswith("/")
    drive, rest = ntpath.splitdrive(path)
    if drive[:2] in ("\\\\", "//", "\\/", "/\\"):
        return True
    return len(drive) == 2 and drive[1] == ":" and rest[:1] in ("\\", "/")


def _absolute_root(root: PathArgument, windows: bool = os.name == "nt") -> str:
    """root as the library takes it, or ValueError: absolute and without a
    trailing separator (the library joins a separator and each listed path to
    it, unchanged). A drive's root, "Q:\\", is the one root written with one:
    it goes to the library as the bare drive "Q:", as the launcher passes it,
    which the library takes for the drive's root directory."""
    path = _path_text(root, "root")
    if not _is_absolute(path, windows):
        raise ValueError("root must be an absolute path, not %r" % path)
    if windows and _is_drive_root(path):
        return path[:2]
    separators = ("\\", "/") if windows else ("/",)
    if path.endswith(separators):
        raise ValueError("root must not end with a path separator: %r" % path)
    return path


def _is_drive_root(path: str) -> bool:
    """Whether path is a drive letter, a colon and one separator: "Q:\\"."""
    return (len(path) == 3 and path[1] == ":" and path[2] in ("\\", "/")
            and ("a" <= path[0] <= "z" or "A" <= path[0] <= "Z"))


def _absolute_library_path(path: PathArgument, windows: bool = os.name == "nt") -> str:
    """The library's path, or ValueError when it is not absolute: a bare or
    relative name would be searched for or taken from the current directory,
    and could load another file than the installation's own."""
    text = _path_text(path, "path")
    if not _is_absolute(text, windows):
        raise ValueError("path must be the absolute path of qd_verify.dll, not %r "
                         "(a relative or bare name would be searched for)" % text)
    return text


def _utf16_buffer(path: str, name: str) -> "ctypes.Array[ctypes.c_uint16]":
    """The path as a NUL-terminated UTF-16 buffer (uint16 units on every
    platform: wchar_t is 32 bits wide on POSIX)."""
    try:
        encoded = path.encode("utf-16-le")
    except UnicodeEncodeError:
        raise ValueError("%s cannot be written in UTF-16 (undecodable file name bytes)"
                         % name) from None
    units = len(encoded) // 2
    buffer = (ctypes.c_uint16 * (units + 1))()  # zero-filled: the terminator included
    ctypes.memmove(buffer, encoded, len(encoded))
    return buffer


class QdVerify:
    """qd_verify.dll, loaded from its absolute path, with its six functions.

    path is a str, bytes or os.PathLike naming the library absolutely. A
    relative or bare name raises ValueError before anything is loaded. OSError
    is raised when the file cannot be loaded, and QdVerifyError (an OSError)
    when it lacks any of the six exports (it is then not qd_verify.dll) or
    when its interface version is not SECURITY_ABI. The checks may be called
    from any thread.
    """

    def __init__(self, path: PathArgument) -> None:
        """Loads the library at path and binds its six functions by name."""
        self._path = _absolute_library_path(path)
        if sys.platform == "win32":
            library = ctypes.WinDLL(self._path)
        else:
            library = ctypes.CDLL(self._path)

        missing = [name for name in _EXPORTS if not hasattr(library, name)]
        if missing:
            raise QdVerifyError("%s is not qd_verify.dll: it does not export %s"
                          % (self._path, ", ".join(missing)))

        library.qd_security_abi.argtypes = []
        library.qd_security_abi.restype = ctypes.c_int
        library.qd_get_public_key.argtypes = [_u8_p]
        library.qd_get_public_key.restype = None
        for name in _SIGNATURE_CHECKS:
            function = getattr(library, name)
            function.argtypes = [_u8_p, ctypes.c_uint64, _u8_p, ctypes.c_uint64]
            function.restype = ctypes.c_int
        library.qd_verify_release.argtypes = [_u16_p]
        library.qd_verify_release.restype = ctypes.c_int

        abi = library.qd_security_abi()
        if abi != SECURITY_ABI:
            raise QdVerifyError("%s has interface version %d; this binding needs %d"
                          % (self._path, abi, SECURITY_ABI))
        self._library = library

    def __repr__(self) -> str:
        """QdVerify('<the library's path>')."""
        return "QdVerify(%r)" % self._path

    @property
    def path(self) -> str:
        """The absolute path the library was loaded from."""
        return self._path

    def security_abi(self) -> int:
        """The version of the library's exported interface (1)."""
        return int(self._library.qd_security_abi())

    def public_key(self) -> bytes:
        """The 32 bytes of the library's compiled-in release public key."""
        buffer = (ctypes.c_uint8 * PUBLIC_KEY_BYTES)()
        self._library.qd_get_public_key(buffer)
        return bytes(buffer)

    def _check(self, function_name: str, message: BytesLike, message_name: str,
               signature: BytesLike) -> bool:
        """One of the three signature checks, its arguments checked and copied."""
        message_buffer, message_length = _byte_buffer(message, message_name)
        signature_buffer, signature_length = _byte_buffer(signature, "signature")
        function = getattr(self._library, function_name)
        return bool(function(message_buffer, message_length,
                             signature_buffer, signature_length) == 1)

    def verify_signature(self, message: BytesLike, signature: BytesLike) -> bool:
        """True when signature is a valid Ed25519 signature of message under
        the release key.

        message is verified exactly as given (pure Ed25519, no prefix, no
        hashing) and may be empty; one longer than MAX_SIGNED_MESSAGE_BYTES
        (2,097,152 bytes) gives False, and so does a signature that is not
        exactly 64 bytes long. Both are bytes, bytearray or memoryview;
        anything else raises TypeError."""
        return self._check("qd_verify_signature", message, "message", signature)

    def verify_execution_permit(self, permit: BytesLike, signature: BytesLike) -> bool:
        """True when signature is a valid signature of the execution permit
        under the release key: the rule of verify_signature, the same 2,097,152
        byte limit."""
        return self._check("verify_execution_permit", permit, "permit", signature)

    def verify_order_ticket(self, ticket: BytesLike, signature: BytesLike) -> bool:
        """True when signature is a valid signature of the order ticket under
        the release key: the rule of verify_signature, the same 2,097,152 byte
        limit."""
        return self._check("verify_order_ticket", ticket, "ticket", signature)

    def verify_release(self, root: PathArgument) -> bool:
        """True when the installation at root passes the whole release
        verification at the moment of the call; nothing stays open after it.

        root is a str, bytes or os.PathLike: absolute and without a trailing
        separator but for a drive's root ("Q:\\"), or ValueError is raised
        (as it is for a NUL or a name that UTF-16 cannot hold). It is passed
        to the library as UTF-16, unchanged but for a drive's root, which
        goes as the bare drive ("Q:"): not resolved, not normalised. On
        POSIX a root whose names hold a backslash gives False: the library
        reads a backslash as a separator and such a path has no Windows
        form."""
        return bool(self._library.qd_verify_release(
            _utf16_buffer(_absolute_root(root), "root")) == 1)

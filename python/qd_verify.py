"""ctypes binding of qd_verify.dll for the core program.

    from qd_verify import QdVerify
    qd = QdVerify(os.path.join(root, "qd_verify.dll"))
    if not qd.verify_release(root):
        ...

The library is loaded from the path given, never searched for, and its six
functions are bound by name. Every check answers True or False; the library
never says why it refused, and neither does this binding. Data arguments must
be bytes-like (bytes, bytearray or memoryview); anything else, str included,
raises TypeError before the library is called. Each argument is copied into a
ctypes buffer that lives only for the call, so the library never sees Python's
own memory and no pointer outlives a call.
"""

import ctypes
import os

__all__ = ["QdVerify", "SECURITY_ABI", "PUBLIC_KEY_BYTES", "SIGNATURE_BYTES"]

# The interface version this binding is written for.
SECURITY_ABI = 1
PUBLIC_KEY_BYTES = 32
SIGNATURE_BYTES = 64

_u8_p = ctypes.POINTER(ctypes.c_uint8)
_u16_p = ctypes.POINTER(ctypes.c_uint16)
_SIGNATURE_CHECKS = ("qd_verify_signature", "verify_execution_permit", "verify_order_ticket")


def _byte_buffer(value, name):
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


def _utf16_root(root):
    """The root as a NUL-terminated UTF-16 buffer (uint16 units on every
    platform: wchar_t is 32 bits wide on POSIX)."""
    path = os.fspath(root)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    if not isinstance(path, str):
        raise TypeError("root must be str or os.PathLike, not %s" % type(root).__name__)
    if "\0" in path:
        raise ValueError("root must not contain a NUL character")
    try:
        encoded = path.encode("utf-16-le")
    except UnicodeEncodeError:
        raise ValueError("root cannot be written in UTF-16 (undecodable file name bytes)")
    units = len(encoded) // 2
    buffer = (ctypes.c_uint16 * (units + 1))()  # zero-filled: the terminator included
    ctypes.memmove(buffer, encoded, len(encoded))
    return buffer


class QdVerify:
    """qd_verify.dll loaded from path (str or os.PathLike)."""

    def __init__(self, path):
        path = os.fspath(path)
        if os.name == "nt":
            library = ctypes.WinDLL(path)
        else:
            library = ctypes.CDLL(path)
        self._library = library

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
            raise OSError("%s has interface version %d; this binding needs %d"
                          % (path, abi, SECURITY_ABI))

    def security_abi(self):
        """The version of the library's exported interface (1)."""
        return self._library.qd_security_abi()

    def public_key(self):
        """The 32 bytes of the library's compiled-in release public key."""
        buffer = (ctypes.c_uint8 * PUBLIC_KEY_BYTES)()
        self._library.qd_get_public_key(buffer)
        return bytes(buffer)

    def _check(self, name, message, signature):
        message_buffer, message_length = _byte_buffer(message, "message")
        signature_buffer, signature_length = _byte_buffer(signature, "signature")
        function = getattr(self._library, name)
        return function(message_buffer, message_length,
                        signature_buffer, signature_length) == 1

    def verify_signature(self, message, signature):
        """True when signature is a valid Ed25519 signature of message under
        the release key."""
        return self._check("qd_verify_signature", message, signature)

    def verify_execution_permit(self, permit, signature):
        """The same rule as verify_signature, for an execution permit."""
        return self._check("verify_execution_permit", permit, signature)

    def verify_order_ticket(self, ticket, signature):
        """The same rule as verify_signature, for an order ticket."""
        return self._check("verify_order_ticket", ticket, signature)

    def verify_release(self, root):
        """True when the installation at root passes the whole release
        verification at the moment of the call. root is passed unchanged: an
        absolute path without a trailing separator."""
        return self._library.qd_verify_release(_utf16_root(root)) == 1

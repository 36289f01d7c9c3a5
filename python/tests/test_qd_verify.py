"""The binding against a real build of qd_verify.dll (QD_VERIFY_LIBRARY, by
default build/posix/qd_verify.dll), with data signed at test time by the
repository's test key, which that build trusts."""

import os
import pathlib
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import release_fixture  # noqa: E402
from qd_verify import QdVerify  # noqa: E402

MAX_SIGNED_MESSAGE_BYTES = 2097152


def load_library(test_case):
    path = release_fixture.library_path()
    if not os.path.exists(path):
        test_case.fail("no library at %s: build the posix preset or set QD_VERIFY_LIBRARY" % path)
    return QdVerify(path)


class BindingTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.signer = release_fixture.repository_test_key_signer()

    def setUp(self):
        self.qd = load_library(self)
        if self.qd.public_key() != self.signer.public_key:
            self.skipTest("the library trusts another key than the test key")


class InterfaceTest(BindingTestCase):
    def test_interface_version_and_key(self):
        self.assertEqual(self.qd.security_abi(), 1)
        self.assertEqual(self.qd.public_key(), self.signer.public_key)
        self.assertIsInstance(self.qd.public_key(), bytes)

    def test_library_path_may_be_path_like(self):
        self.assertEqual(QdVerify(pathlib.Path(release_fixture.library_path())).security_abi(), 1)


class SignatureChecksTest(BindingTestCase):
    def checks(self):
        return (self.qd.verify_signature, self.qd.verify_execution_permit,
                self.qd.verify_order_ticket)

    def test_every_bytes_like_form_is_accepted(self):
        message = b"permit: account 7, buy 3 lots"
        signature = self.signer.sign(message)
        strided = bytes(range(40))
        for check in self.checks():
            for form in (bytes, bytearray, memoryview):
                with self.subTest(check=check.__name__, form=form.__name__):
                    self.assertTrue(check(form(message), form(signature)))
            with self.subTest(check=check.__name__, form="non-contiguous memoryview"):
                view = memoryview(strided)[::2]
                self.assertTrue(check(view, self.signer.sign(view.tobytes())))

    def test_a_changed_bit_anywhere_is_refused(self):
        message = b"order ticket 12345"
        signature = self.signer.sign(message)
        for check in self.checks():
            for position in (0, len(message) - 1):
                changed = bytearray(message)
                changed[position] ^= 0x01
                self.assertFalse(check(bytes(changed), signature), check.__name__)
            for position in (0, 63):
                changed = bytearray(signature)
                changed[position] ^= 0x80
                self.assertFalse(check(message, bytes(changed)), check.__name__)

    def test_another_key_is_refused(self):
        other = release_fixture.Signer(bytes(range(32)))
        self.assertFalse(self.qd.verify_signature(b"m", other.sign(b"m")))

    def test_empty_message_is_verified_as_empty(self):
        signature = self.signer.sign(b"")
        self.assertTrue(self.qd.verify_signature(b"", signature))
        self.assertTrue(self.qd.verify_order_ticket(bytearray(), memoryview(signature)))
        self.assertFalse(self.qd.verify_signature(b"x", signature))

    def test_signature_of_wrong_length_is_refused(self):
        signature = self.signer.sign(b"m")
        for length in (0, 63):
            self.assertFalse(self.qd.verify_signature(b"m", signature[:length]))
        self.assertFalse(self.qd.verify_signature(b"m", signature + b"\0"))

    def test_message_length_limit(self):
        message = bytes(MAX_SIGNED_MESSAGE_BYTES)
        self.assertTrue(self.qd.verify_signature(message, self.signer.sign(message)))
        longer = message + b"\0"
        self.assertFalse(self.qd.verify_signature(longer, self.signer.sign(longer)))

    def test_anything_but_bytes_like_raises_type_error(self):
        signature = self.signer.sign(b"m")
        for value in ("m", None, 5, [109], object()):
            for check in self.checks():
                with self.subTest(value=repr(value), check=check.__name__):
                    with self.assertRaises(TypeError):
                        check(value, signature)
                    with self.assertRaises(TypeError):
                        check(b"m", value)

    def test_no_buffer_stays_exported_after_a_call(self):
        # A bytearray with a live export cannot be resized: a binding that
        # kept a view of the caller's memory would make extend() fail.
        message = bytearray(b"ticket")
        signature = bytearray(self.signer.sign(message))
        view = memoryview(signature)
        self.assertTrue(self.qd.verify_order_ticket(message, view))
        view.release()
        message.extend(b"!")
        signature.extend(b"!")


class ReleaseVerificationTest(BindingTestCase):
    def setUp(self):
        super().setUp()
        self.work = tempfile.mkdtemp(prefix="qd-binding-")
        self.addCleanup(shutil.rmtree, self.work)

    def installation(self, name="release"):
        root = os.path.join(self.work, name)
        release_fixture.build_installation(root, self.signer)
        return root

    def test_intact_installation_verifies_as_str_and_path(self):
        root = self.installation()
        self.assertTrue(self.qd.verify_release(root))
        self.assertTrue(self.qd.verify_release(pathlib.Path(root)))

    def test_root_outside_the_basic_plane_is_built_as_utf16(self):
        # Non-ASCII and a character that needs a surrogate pair in UTF-16.
        root = self.installation("Quillarden \u00e9\u03a9 \U0001d11e")
        self.assertTrue(self.qd.verify_release(root))

    def test_changed_byte_is_refused(self):
        root = self.installation()
        with open(os.path.join(root, "varnel.json"), "r+b") as data:
            data.write(b"[")
        self.assertFalse(self.qd.verify_release(root))

    def test_unlisted_runtime_file_is_refused(self):
        root = self.installation()
        release_fixture.write_file(os.path.join(root, "_brannock", "lib", "extra.py"), b"")
        self.assertFalse(self.qd.verify_release(root))

    def test_manifest_signed_by_another_key_is_refused(self):
        root = self.installation()
        release_fixture.sign_installation(root, release_fixture.Signer(bytes(range(32))))
        self.assertFalse(self.qd.verify_release(root))

    def test_missing_and_empty_roots_are_refused(self):
        self.assertFalse(self.qd.verify_release(os.path.join(self.work, "absent")))
        self.assertFalse(self.qd.verify_release(""))

    def test_bad_roots_raise_before_the_call(self):
        with self.assertRaises(ValueError):
            self.qd.verify_release(self.installation() + "\0ignored")
        with self.assertRaises(TypeError):
            self.qd.verify_release(5)


if __name__ == "__main__":
    unittest.main()

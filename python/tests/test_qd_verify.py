"""The binding against a real build of qd_verify.dll (QD_VERIFY_LIBRARY, by
default build/posix/qd_verify.dll), with data signed at test time by the
repository's test key, which that build trusts.

The package under test is the tree's python/qd_verify, or the one installed
in QD_VERIFY_PACKAGE_DIR (say by pip install --target) when that is set."""

import ctypes
import os
import pathlib
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import release_fixture  # noqa: E402

sys.path.insert(0, release_fixture.package_dir())

import qd_verify  # noqa: E402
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

    def test_library_path_is_kept_and_shown(self):
        path = os.path.abspath(release_fixture.library_path())
        self.assertEqual(QdVerify(path).path, path)
        self.assertEqual(repr(QdVerify(path)), "QdVerify(%r)" % path)


class LibraryLoadingTest(unittest.TestCase):
    def test_relative_and_bare_names_are_refused_before_loading(self):
        # Each names the built library from its own directory.
        path = os.path.abspath(release_fixture.library_path())
        directory, name = os.path.split(path)
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(directory)
        for bad in (name, "./" + name, os.path.join("..", os.path.basename(directory), name),
                    pathlib.Path(name), os.fsencode(name), ""):
            with self.subTest(path=bad):
                with self.assertRaisesRegex(ValueError, "^path must be the absolute path"):
                    QdVerify(bad)
        with self.assertRaisesRegex(TypeError, "^path must be"):
            QdVerify(5)

    def test_a_library_without_the_exports_is_refused_by_name(self):
        # Python's own ctypes extension: a loadable library that is not qd_verify.dll.
        import _ctypes
        other = getattr(_ctypes, "__file__", None)
        if other is None:
            self.skipTest("this Python has _ctypes built in: no other library file at hand")
        with self.assertRaises(qd_verify.QdVerifyError) as raised:
            QdVerify(os.path.abspath(other))
        self.assertIsInstance(raised.exception, OSError)
        message = str(raised.exception)
        self.assertIn("is not qd_verify.dll", message)
        for export in ("qd_security_abi", "qd_get_public_key", "qd_verify_signature",
                       "verify_execution_permit", "verify_order_ticket", "qd_verify_release"):
            self.assertIn(export, message)

    def test_another_interface_version_is_a_qd_verify_error(self):
        # The real library, as if it answered another version.
        from unittest import mock
        real = ctypes.CDLL(release_fixture.library_path())

        class OtherVersion:
            def __getattr__(self, name):
                return getattr(real, name)

        other = OtherVersion()
        other.qd_security_abi = lambda: 2
        with mock.patch.object(ctypes, "CDLL", return_value=other), \
                mock.patch.object(ctypes, "WinDLL", return_value=other, create=True):
            with self.assertRaises(qd_verify.QdVerifyError) as raised:
                QdVerify(release_fixture.library_path())
        self.assertIsInstance(raised.exception, OSError)
        self.assertIn("has interface version 2; this binding needs 1", str(raised.exception))

    def test_a_missing_file_is_an_os_error(self):
        with self.assertRaises(OSError):
            QdVerify(os.path.join(tempfile.gettempdir(), "no-such-dir", "qd_verify.dll"))


class WindowsPathRulesTest(unittest.TestCase):
    """The binding's rules for Windows paths, which these tests cannot load a
    library under: what counts as absolute, and the root's trailing separator."""

    ROOTS = (
        ("C:\\Program Files\\Quillarden", True),
        ("c:/Program Files/Quillarden", True),
        ("\\\\server\\share\\Quillarden", True),
        ("\\\\?\\C:\\Quillarden", True),
        ("\\\\?\\UNC\\server\\share\\Quillarden", True),
        ("C:Quillarden", False),           # relative to drive C's current directory
        ("\\Quillarden", False),           # on the current drive
        ("Quillarden", False),
        (".\\Quillarden", False),
        ("", False),
    )

    def test_absolute_paths(self):
        for path, absolute in self.ROOTS:
            with self.subTest(path=path):
                self.assertEqual(qd_verify._is_absolute(path, windows=True), absolute)

    def test_roots(self):
        for path, absolute in self.ROOTS:
            with self.subTest(path=path):
                if absolute:
                    self.assertEqual(qd_verify._absolute_root(path, windows=True), path)
                else:
                    with self.assertRaisesRegex(ValueError, "^root must be an absolute path"):
                        qd_verify._absolute_root(path, windows=True)
        for path in ("C:\\Quillarden\\", "C:/Quillarden/", "C:\\\\", "C:\\/",
                     "\\\\server\\share\\"):
            with self.subTest(path=path):
                with self.assertRaisesRegex(ValueError, "^root must not end with a path separator"):
                    qd_verify._absolute_root(path, windows=True)

    def test_a_drive_root_goes_as_the_bare_drive(self):
        # As the launcher started from Q:\ passes its root to the verification.
        for path, passed in (("Q:\\", "Q:"), ("q:/", "q:"), (b"Z:\\", "Z:")):
            with self.subTest(path=path):
                self.assertEqual(qd_verify._absolute_root(path, windows=True), passed)
        for path in ("Q:", "1:\\", ":\\"):
            with self.subTest(path=path):
                with self.assertRaisesRegex(ValueError, "^root must"):
                    qd_verify._absolute_root(path, windows=True)
        with self.assertRaisesRegex(ValueError, "^root must not end"):
            qd_verify._absolute_root("/", windows=False)

    def test_library_paths(self):
        self.assertEqual(qd_verify._absolute_library_path("C:\\Q\\qd_verify.dll", windows=True),
                         "C:\\Q\\qd_verify.dll")
        for bad in ("qd_verify.dll", "C:qd_verify.dll", "\\qd_verify.dll"):
            with self.subTest(path=bad):
                with self.assertRaisesRegex(ValueError, "^path must be the absolute path"):
                    qd_verify._absolute_library_path(bad, windows=True)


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

    def test_errors_name_the_argument_as_the_method_does(self):
        signature = self.signer.sign(b"m")
        for check, data_name in ((self.qd.verify_signature, "message"),
                                 (self.qd.verify_execution_permit, "permit"),
                                 (self.qd.verify_order_ticket, "ticket")):
            with self.subTest(check=check.__name__):
                with self.assertRaisesRegex(TypeError, "^%s must be bytes" % data_name):
                    check("m", signature)
                with self.assertRaisesRegex(TypeError, "^signature must be bytes"):
                    check(b"m", "signature")
                # The names the messages give are the ones keywords take.
                self.assertTrue(check(**{data_name: b"m", "signature": signature}))

    def test_limit_in_every_check_and_the_module(self):
        self.assertEqual(qd_verify.MAX_SIGNED_MESSAGE_BYTES, MAX_SIGNED_MESSAGE_BYTES)
        for check in self.checks():
            self.assertIn("2,097,152", check.__doc__, check.__name__)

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

    def test_missing_root_is_refused(self):
        self.assertFalse(self.qd.verify_release(os.path.join(self.work, "absent")))

    @unittest.skipIf(os.name == "nt", "a Windows name cannot hold a backslash")
    def test_host_root_holding_a_backslash_is_refused_not_answered_for_the_decoy(self):
        # The directory "bs\\x", a changed copy of the release, beside the
        # intact "bs/x" that the Windows form of its path would name.
        decoy = self.installation(os.path.join("bs", "x"))
        self.assertTrue(self.qd.verify_release(decoy))
        root = os.path.join(self.work, "bs\\x")
        shutil.copytree(decoy, root)
        with open(os.path.join(root, "varnel.json"), "r+b") as data:
            data.write(b"[")
        for form in (root, os.fsencode(root), pathlib.Path(root)):
            with self.subTest(root=form):
                self.assertFalse(self.qd.verify_release(form))

    def test_bad_roots_raise_before_the_call(self):
        with self.assertRaises(ValueError):
            self.qd.verify_release(self.installation() + "\0ignored")
        with self.assertRaises(TypeError):
            self.qd.verify_release(5)

    def test_relative_roots_and_trailing_separators_raise(self):
        # Each names an intact installation from the current directory, and
        # would verify if it were passed on.
        root = self.installation()
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(self.work)
        for bad in ("", "release", "./release", "../" + os.path.basename(self.work) + "/release",
                    pathlib.Path("release"), b"release", root + "/", root + "//", "/"):
            with self.subTest(root=bad):
                with self.assertRaisesRegex(ValueError, "^root must"):
                    self.qd.verify_release(bad)
        self.assertTrue(self.qd.verify_release(os.fsencode(root)))


class PackageTest(unittest.TestCase):
    """What the package declares of itself, for a user and a type checker."""

    def test_is_the_package_asked_for(self):
        self.assertEqual(os.path.realpath(os.path.dirname(qd_verify.__file__)),
                         os.path.realpath(os.path.join(release_fixture.package_dir(), "qd_verify")))

    def test_version_is_the_products(self):
        self.assertEqual(qd_verify.__version__, release_fixture.project_version())

    def test_marked_as_typed(self):
        self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(qd_verify.__file__), "py.typed")))

    def test_type_hints_pass_mypy_strict(self):
        import subprocess
        try:
            import mypy  # noqa: F401
        except ImportError:
            self.skipTest("mypy is not installed (Debian's python3-mypy)")
        done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                               "--cache-dir", os.devnull, os.path.dirname(qd_verify.__file__)],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              check=False)
        self.assertEqual(done.returncode, 0, done.stdout)

    def test_public_names_are_documented_and_typed(self):
        import inspect
        import typing
        self.assertTrue(qd_verify.__doc__)
        self.assertTrue(QdVerify.__doc__)
        for name in qd_verify.__all__:
            self.assertTrue(hasattr(qd_verify, name), name)
        methods = [(name, member) for name, member in vars(QdVerify).items()
                   if inspect.isfunction(member) or isinstance(member, property)]
        self.assertGreaterEqual(len(methods), 9)
        for name, member in methods:
            function = member.fget if isinstance(member, property) else member
            with self.subTest(method=name):
                self.assertTrue(function.__doc__)
                hints = typing.get_type_hints(function)
                self.assertIn("return", hints)
                parameters = list(inspect.signature(function).parameters)[1:]
                self.assertEqual(sorted(set(hints) - {"return"}), sorted(parameters))


class SignMessageTest(BindingTestCase):
    """qd-release sign-message makes what the core program's checks accept."""

    def setUp(self):
        super().setUp()
        self.tool = release_fixture.release_tool_path()
        if not os.path.exists(self.tool):
            self.fail("no qd-release at %s: build the posix preset or set QD_RELEASE_TOOL"
                      % self.tool)
        self.work = tempfile.mkdtemp(prefix="qd-sign-message-")
        self.addCleanup(shutil.rmtree, self.work)
        self.key = os.path.join(self.work, "test.key")
        release_fixture.write_test_key_file(self.key)

    def sign(self, *args, message=b""):
        import subprocess
        done = subprocess.run([self.tool, "sign-message", self.key] + list(args), input=message,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(done.stdout), 64)
        return done.stdout

    def test_a_signed_permit_passes_verify_execution_permit(self):
        permit = b'{"account": 7, "instrument": "XAUUSD", "lots": 3}\n'
        signature = self.sign("-", message=permit)
        self.assertTrue(self.qd.verify_execution_permit(permit, signature))
        self.assertFalse(self.qd.verify_execution_permit(permit.replace(b"3", b"4"), signature))

    def test_a_ticket_from_a_file_passes_verify_order_ticket(self):
        ticket = bytes(range(256)) * 3
        path = os.path.join(self.work, "ticket.bin")
        release_fixture.write_file(path, ticket)
        signature = self.sign(path)
        self.assertTrue(self.qd.verify_order_ticket(ticket, signature))
        self.assertTrue(self.qd.verify_execution_permit(ticket, signature))


if __name__ == "__main__":
    unittest.main()

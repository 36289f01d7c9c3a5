"""The package as pip builds and installs it from python/, without a network.

- In a fresh virtual environment of every Python 3.8 or later on this machine
  (QD_PYTHONS, a list separated by os.pathsep, names them instead), with the
  pip that environment comes with: `pip install ./python`, with build
  isolation and without it. The index pip would ask lies at an address where
  nothing listens, so a download would fail the install.
- The README's way into a release's _brannock: two builds from copies of the
  source at different paths give the same files, with no bytecode and no
  path of the machine that built them.

These run once, on the tree (not again on an installed copy: they are about
the source), and the environments are made side by side."""

import concurrent.futures
import filecmp
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import unittest.mock
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import release_fixture  # noqa: E402

SOURCE = os.path.join(release_fixture.REPO, "python")
# What pip would fetch from, if it fetched anything: the discard port, where
# nothing answers.
NO_INDEX = {"PIP_INDEX_URL": "http://127.0.0.1:9/simple", "PIP_RETRIES": "0",
            "PIP_TIMEOUT": "2", "PIP_CONFIG_FILE": os.devnull,
            "PIP_DISABLE_PIP_VERSION_CHECK": "1", "PIP_ROOT_USER_ACTION": "ignore"}


def run(command, **kwargs):
    environment = dict(os.environ, **NO_INDEX)
    for name in ("PYTHONPATH", "PYTHONHOME", "PIP_TARGET", "PIP_PREFIX", "VIRTUAL_ENV"):
        environment.pop(name, None)
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          check=False, env=environment, **kwargs)


def copy_source(target):
    """python/ without its tests and bytecode, as a user's checkout has it."""
    shutil.copytree(SOURCE, target,
                    ignore=shutil.ignore_patterns("tests", "__pycache__", "*.pyc", "build",
                                                  "*.egg-info"))
    return target


# An interpreter's name: python3 or python3.N. A bin/ holds more under names
# that begin so (python3.11-config, python3.11-gdb.py) that are no
# interpreters and may not even start.
INTERPRETER_NAME = re.compile(r"python3(\.[0-9]+)?")


def pythons():
    """Every Python 3.8 or later found: QD_PYTHONS, else this one, each
    python3 and python3.N on PATH and each pyenv version; one entry per
    interpreter. A candidate that cannot be run, or fails when asked its
    version, is passed over with a warning that names it."""
    if os.environ.get("QD_PYTHONS"):
        candidates = os.environ["QD_PYTHONS"].split(os.pathsep)
    else:
        candidates = [sys.executable]
        for directory in os.environ.get("PATH", "").split(os.pathsep):
            if directory and "shims" not in directory and os.path.isdir(directory):
                candidates += sorted(os.path.join(directory, name)
                                     for name in os.listdir(directory)
                                     if INTERPRETER_NAME.fullmatch(name))
        pyenv = os.environ.get("PYENV_ROOT") or os.path.expanduser("~/.pyenv")
        candidates += sorted(glob.glob(os.path.join(pyenv, "versions", "*", "bin", "python3")))
    found = {}
    for candidate in candidates:
        if not os.path.isfile(candidate) or not os.access(candidate, os.X_OK):
            continue
        try:
            done = run([candidate, "-c", "import sys; print(sys.version_info[0], "
                        "sys.version_info[1], sys.executable)"])
        except OSError as error:
            warnings.warn("passed over %s: it cannot be run (%s)" % (candidate, error))
            continue
        if done.returncode != 0:
            warnings.warn("passed over %s: asked its version, it exited with %d: %s"
                          % (candidate, done.returncode, done.stdout.strip()))
            continue
        parts = done.stdout.split(None, 2)
        if len(parts) != 3 or not (parts[0] + parts[1]).isdigit():
            warnings.warn("passed over %s: asked its version, it answered %r"
                          % (candidate, done.stdout))
        elif (int(parts[0]), int(parts[1])) >= (3, 8):
            found.setdefault(os.path.realpath(parts[2].strip()), candidate)
    return sorted(found.values())


def install_in_fresh_venv(python, work):
    """Makes a venv of python in work and installs the package into it twice,
    with and without build isolation; what went wrong, or None."""
    venv = os.path.join(work, "venv")
    done = run([python, "-m", "venv", venv])
    if done.returncode != 0:
        return "venv: " + done.stdout
    venv_python = os.path.join(venv, "bin", "python")
    source = copy_source(os.path.join(work, "python"))
    for extra in ([], ["--no-build-isolation"]):
        done = run([venv_python, "-m", "pip", "install", "--quiet", "--force-reinstall"] + extra
                   + [source])
        if done.returncode != 0:
            return "pip install %s./python: %s" % (" ".join(extra + [""]), done.stdout)
        done = run([venv_python, "-c", "import qd_verify; print(qd_verify.__version__, "
                    "issubclass(qd_verify.QdVerifyError, OSError))"])
        if done.stdout.strip() != release_fixture.project_version() + " True":
            return "the installed package: " + done.stdout
    return None


def executable(path, text):
    with open(path, "w") as file:
        file.write(text)
    os.chmod(path, 0o755)


@unittest.skipIf(os.environ.get("QD_VERIFY_PACKAGE_DIR"), "about the source, run on the tree")
class InterpreterSearchTest(unittest.TestCase):

    def test_takes_interpreters_alone_and_passes_over_one_that_cannot_run(self):
        # A pyenv interpreter's bin/ first on PATH, as its shims leave it: a
        # gdb helper whose #! names no file, beside interpreters that cannot
        # start or fail when asked, and one that works.
        work = tempfile.mkdtemp(prefix="qd-pythons-")
        self.addCleanup(shutil.rmtree, work)
        bin_directory = os.path.join(work, "bin")
        os.mkdir(bin_directory)
        executable(os.path.join(bin_directory, "python3.11-gdb.py"),
                   "#!/usr/bin/python-that-does-not-exist\n")
        executable(os.path.join(bin_directory, "python3.99"), "#!/nonexistent/python3.99\n")
        executable(os.path.join(bin_directory, "python3.98"), "#!/bin/sh\nexit 3\n")
        os.symlink(os.path.realpath(sys.executable), os.path.join(bin_directory, "python3"))
        environment = {"PATH": bin_directory, "PYENV_ROOT": os.path.join(work, "no-pyenv")}
        with unittest.mock.patch.dict(os.environ, environment), \
                warnings.catch_warnings(record=True) as caught:
            os.environ.pop("QD_PYTHONS", None)
            warnings.simplefilter("always")
            found = pythons()
        self.assertEqual(found, [sys.executable])
        notes = [str(warning.message) for warning in caught]
        for name, reason in (("python3.99", "cannot be run"), ("python3.98", "exited with 3")):
            with self.subTest(candidate=name):
                note = "passed over %s: " % os.path.join(bin_directory, name)
                named = [n for n in notes if n.startswith(note)]
                self.assertTrue(named and all(reason in n for n in named), notes)
        self.assertFalse([n for n in notes if "gdb" in n])


@unittest.skipIf(os.environ.get("QD_VERIFY_PACKAGE_DIR"), "about the source, run on the tree")
class FreshVenvInstallTest(unittest.TestCase):

    def test_pip_install_works_offline_in_a_venv_of_every_python(self):
        found = pythons()
        self.assertTrue(found, "no Python 3.8 or later found")
        work = tempfile.mkdtemp(prefix="qd-venvs-")
        self.addCleanup(shutil.rmtree, work)
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            results = {python: pool.submit(install_in_fresh_venv, python,
                                           os.path.join(work, str(index)))
                       for index, python in enumerate(found)}
        for python, result in sorted(results.items()):
            with self.subTest(python=python):
                self.assertIsNone(result.result())


def release_install(source, target, work):
    """The README's way into a release: a wheel, then pip install --target
    from it by name (no direct URL, so no direct_url.json) and without
    compiling (no bytecode of this machine)."""
    wheels = os.path.join(work, "wheels")
    for command in ([sys.executable, "-m", "pip", "wheel", "--no-deps", "--no-index",
                     "--wheel-dir", wheels, source],
                    [sys.executable, "-m", "pip", "install", "--no-index", "--no-compile",
                     "--no-deps", "--find-links", wheels, "--target", target, "qd-verify"]):
        done = run(command)
        if done.returncode != 0:
            raise AssertionError("%s: %s" % (" ".join(command), done.stdout))
    return glob.glob(os.path.join(wheels, "*.whl"))


def tree_files(root):
    found = []
    for directory, _, names in os.walk(root):
        found += [os.path.relpath(os.path.join(directory, name), root) for name in names]
    return sorted(found)


@unittest.skipIf(os.environ.get("QD_VERIFY_PACKAGE_DIR"), "about the source, run on the tree")
class ReproducibleReleaseInstallTest(unittest.TestCase):

    def test_two_builds_into_brannock_give_the_same_files(self):
        work = tempfile.mkdtemp(prefix="qd-release-install-")
        self.addCleanup(shutil.rmtree, work)
        builds = []
        for name in ("a", "second-copy-of-the-source"):
            build = os.path.join(work, name)
            source = copy_source(os.path.join(build, "python"))
            target = os.path.join(build, "release", "_brannock", "lib")
            wheels = release_install(source, target, build)
            builds.append((build, source, target, wheels))

        (first, _, first_target, first_wheels), (second, _, second_target, second_wheels) = builds
        files = tree_files(first_target)
        self.assertEqual(files, tree_files(second_target))
        self.assertIn(os.path.join("qd_verify", "__init__.py"), files)
        self.assertEqual(filecmp.cmpfiles(first_target, second_target, files, shallow=False)[0],
                         files, "the same bytes in every file")
        self.assertEqual(len(first_wheels), 1)
        with open(first_wheels[0], "rb") as one, open(second_wheels[0], "rb") as other:
            self.assertEqual(one.read(), other.read(), "the same wheel")
        for path in files:
            with self.subTest(path=path):
                self.assertFalse(path.endswith((".pyc", ".pyo")) or "__pycache__" in path)
                self.assertNotEqual(os.path.basename(path), "direct_url.json")
                with open(os.path.join(first_target, path), "rb") as installed:
                    data = installed.read()
                for host_path in (work, first, release_fixture.REPO):
                    self.assertNotIn(os.fsencode(host_path), data)
        # The source stays as it was: nothing is built beside it.
        self.assertEqual(tree_files(builds[0][1]), tree_files(copy_source(
            os.path.join(work, "pristine"))))


class MetadataTest(unittest.TestCase):
    """What pip shows of the package."""

    def test_the_metadata_names_licence_readme_author_and_version(self):
        work = tempfile.mkdtemp(prefix="qd-metadata-")
        self.addCleanup(shutil.rmtree, work)
        sys.path.insert(0, os.path.join(SOURCE, "build_backend"))
        self.addCleanup(sys.path.remove, os.path.join(SOURCE, "build_backend"))
        dont_write_bytecode, sys.dont_write_bytecode = sys.dont_write_bytecode, True
        try:
            import qd_verify_build
        finally:
            sys.dont_write_bytecode = dont_write_bytecode
        dist_info = qd_verify_build.prepare_metadata_for_build_wheel(work)
        with open(os.path.join(work, dist_info, "METADATA"), encoding="utf-8") as metadata:
            text = metadata.read()
        head, _, description = text.partition("\n\n")
        fields = [line.split(": ", 1) for line in head.splitlines()]
        self.assertIn(["Name", "qd-verify"], fields)
        self.assertIn(["Version", release_fixture.project_version()], fields)
        self.assertIn(["Requires-Python", ">=3.8"], fields)
        self.assertIn(["Description-Content-Type", "text/markdown"], fields)
        for name in ("Author", "License", "Summary"):
            with self.subTest(field=name):
                self.assertTrue([value for key, value in fields if key == name and value])
        self.assertIn("Classifier", dict(fields))
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as readme:
            self.assertEqual(description, readme.read())


if __name__ == "__main__":
    unittest.main()

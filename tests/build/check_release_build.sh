#!/usr/bin/env bash
# What the windows-release preset makes is what a vendor ships. Built with a
# vendor key of no one's (a release build needs one), both PE files are
# stripped and linked to their debug files (check_debug_link.py), and
# 'cmake --install' puts exactly the two PE files into bin/ and their debug
# files into debug/, so that bin/ holds only what goes into an installation,
# with the vendor's release tool, qd-release.exe, beside them (as built: it
# is not part of an installation, and is a console program importing system
# DLLs alone, check_binary_interface.py --kind tool).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=scripts/job_count.sh
source "$root/scripts/job_count.sh"
job_count=$(qd_job_count) || exit 2
mkdir -p "$root/build"
work=$(mktemp -d "$root/build/release-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
vendor_key=3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c
failures=0

fail() {
  echo "FAILED  $*"
  failures=$((failures + 1))
}

log="$work/build.log"
if ! (cd "$root" &&
      cmake --preset windows-release -B "$work/build" -DQD_RELEASE_PUBLIC_KEY="$vendor_key" &&
      cmake --build "$work/build" -j"$job_count" &&
      cmake --install "$work/build" --prefix "$work/out") >"$log" 2>&1; then
  tail -n 30 "$log"
  echo "FAILED  the windows-release build failed"
  exit 1
fi

for name in Quillarden.exe qd_verify.dll; do
  built=$(find "$work/build" -name "$name" -type f -not -path '*/CMakeFiles/*' | head -n 1)
  if [[ -z $built ]]; then
    fail "$name was not built"
    continue
  fi
  if python3 "$root/tests/build/check_debug_link.py" --file "$built"; then
    echo "ok      $name: stripped and linked to $name.debug"
  else
    fail "$name: not as shipped files must be"
  fi
  if cmp -s "$built" "$work/out/bin/$name" && cmp -s "$built.debug" "$work/out/debug/$name.debug"; then
    echo "ok      $name: installed into bin/, $name.debug into debug/"
  else
    fail "$name: bin/$name and debug/$name.debug are not the built files"
  fi
done

tool=$(find "$work/build" -name qd-release.exe -type f -not -path '*/CMakeFiles/*' | head -n 1)
if [[ -z $tool ]]; then
  fail "qd-release.exe was not built"
elif ! cmp -s "$tool" "$work/out/bin/qd-release.exe"; then
  fail "bin/qd-release.exe is not the built file"
elif python3 "$root/tests/build/check_binary_interface.py" --file "$tool" --file-name qd-release.exe \
       --kind tool --format pe --exports none --version none --objdump x86_64-w64-mingw32-objdump; then
  echo "ok      qd-release.exe: installed into bin/, importing system DLLs alone"
else
  fail "qd-release.exe: not as the vendor's tool must be"
fi

installed=$(cd "$work/out" && find bin debug -type f | LC_ALL=C sort | tr '\n' ' ')
expected="bin/Quillarden.exe bin/qd-release.exe bin/qd_verify.dll debug/Quillarden.exe.debug debug/qd_verify.dll.debug "
if [[ $installed == "$expected" ]]; then
  echo "ok      the installation holds bin/ and debug/ as listed"
else
  fail "installed files are \"$installed\", expected \"$expected\""
fi

if ((failures)); then
  echo "release build checks: $failures FAILED"
  exit 1
fi
echo "release build checks: all passed"

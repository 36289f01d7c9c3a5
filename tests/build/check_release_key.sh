#!/usr/bin/env bash
# The release key at configure time: a malformed key and a release build
# without a real key stop the configuration with a message that names
# QD_RELEASE_PUBLIC_KEY; a well-formed key configures and is what the
# generated source holds, with the test-key flag set exactly for the test
# key. Configure only, each case in a directory of its own.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qd-key-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

test_key=$(sed -n 's/^ *"\([0-9a-f]\{64\}\)")$/\1/p' "$root/cmake/release_key.cmake")
if [[ ${#test_key} -ne 64 ]]; then
  echo "cannot read the test key from cmake/release_key.cmake"
  exit 1
fi
vendor_key=3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c
upper_test_key=$(tr 'a-f' 'A-F' <<<"$test_key")

failures=0
case_number=0

# configure EXPECTATION DESCRIPTION PRESET [cmake arguments...]
#   EXPECTATION: refused (fails naming QD_RELEASE_PUBLIC_KEY) or accepted.
configure() {
  local expectation=$1 description=$2 preset=$3 dir log rc
  shift 3
  case_number=$((case_number + 1))
  dir="$work/case$case_number"
  log="$dir.log"
  (cd "$root" && cmake --preset "$preset" -B "$dir" -DQD_BUILD_TESTS=OFF "$@") >"$log" 2>&1
  rc=$?
  if [[ $expectation == refused ]]; then
    if ((rc != 0)) && grep -q 'QD_RELEASE_PUBLIC_KEY' "$log"; then
      echo "ok      refused: $description"
      return
    fi
    echo "FAILED  should be refused naming QD_RELEASE_PUBLIC_KEY: $description (exit status $rc)"
  else
    if ((rc == 0)); then
      echo "ok      accepted: $description"
      return
    fi
    echo "FAILED  should configure: $description (exit status $rc)"
  fi
  sed 's/^/        | /' "$log" | tail -n 15
  failures=$((failures + 1))
}

# key_bytes_compiled_in DESCRIPTION KEY: the last accepted case's generated
# source holds KEY's bytes in order.
key_bytes_compiled_in() {
  local description=$1 key=$2 generated expected
  generated="$work/case$case_number/generated/release_public_key.cpp"
  expected=$(tr 'A-F' 'a-f' <<<"$key" | sed -E 's/(..)/0x\1, /g; s/ $//')
  if tr -d '\n' <"$generated" 2>/dev/null | tr -s ' ' | grep -qF "{ $expected }"; then
    echo "ok      compiled in: $description"
  else
    echo "FAILED  the generated key source does not hold the key's bytes: $description"
    failures=$((failures + 1))
  fi
}

# test_key_flag EXPECTATION DESCRIPTION: the last accepted case's generated
# record carries the test-key flag (set) or not (clear).
test_key_flag() {
  local expectation=$1 description=$2 generated found=clear
  generated="$work/case$case_number/generated/release_public_key.cpp"
  if grep -qE '^[[:space:]]*RELEASE_KEY_FLAG_TEST_KEY,[[:space:]]*$' "$generated" 2>/dev/null; then
    found=set
  fi
  if [[ $found == "$expectation" ]]; then
    echo "ok      test-key flag $expectation: $description"
  else
    echo "FAILED  the test-key flag is $found, expected $expectation: $description"
    failures=$((failures + 1))
  fi
}

configure refused "63 hex digits" posix -DQD_RELEASE_PUBLIC_KEY="${vendor_key:1}"
configure refused "65 hex digits" posix -DQD_RELEASE_PUBLIC_KEY="${vendor_key}0"
configure refused "64 characters, one not hex" posix -DQD_RELEASE_PUBLIC_KEY="${vendor_key:0:63}g"
configure refused "hex with a 0x prefix" posix -DQD_RELEASE_PUBLIC_KEY="0x${vendor_key:2}"
configure refused "QD_RELEASE_BUILD=ON without a key" posix -DQD_RELEASE_BUILD=ON
configure refused "QD_RELEASE_BUILD=ON with the test key" posix -DQD_RELEASE_BUILD=ON \
  -DQD_RELEASE_PUBLIC_KEY="$test_key"
configure refused "QD_RELEASE_BUILD=ON with the test key in capitals" posix -DQD_RELEASE_BUILD=ON \
  -DQD_RELEASE_PUBLIC_KEY="$upper_test_key"
configure refused "windows-release without a key" windows-release
configure refused "windows-release with the test key" windows-release \
  -DQD_RELEASE_PUBLIC_KEY="$test_key"

configure accepted "no key: the test key" posix
key_bytes_compiled_in "the test key by default" "$test_key"
test_key_flag set "the test key by default"
configure accepted "the test key given explicitly" posix -DQD_RELEASE_PUBLIC_KEY="$upper_test_key"
test_key_flag set "the test key given explicitly, in capitals"
configure accepted "an explicit key" posix -DQD_RELEASE_PUBLIC_KEY="$vendor_key"
key_bytes_compiled_in "the explicit key" "$vendor_key"
test_key_flag clear "an explicit key"
configure accepted "an explicit key in capitals" posix -DQD_RELEASE_PUBLIC_KEY="$(tr 'a-f' 'A-F' <<<"$vendor_key")"
key_bytes_compiled_in "the explicit key in capitals" "$vendor_key"
configure accepted "QD_RELEASE_BUILD=ON with an explicit key" posix -DQD_RELEASE_BUILD=ON \
  -DQD_RELEASE_PUBLIC_KEY="$vendor_key"
configure accepted "windows-release with an explicit key" windows-release \
  -DQD_RELEASE_PUBLIC_KEY="$vendor_key"
key_bytes_compiled_in "the windows-release key" "$vendor_key"
test_key_flag clear "the windows-release key"

if ((failures)); then
  echo "release key checks: $failures FAILED"
  exit 1
fi
echo "release key checks: all passed"

#!/usr/bin/env bash
# Configuring before scripts/setup has run stops and says to run it: the
# windows preset in a copy of the tree without build/ (so without the
# mingw-w64 libsodium in build/deps), the windows preset where that libsodium
# was built without stack cookies (as scripts/setup built it before), and the
# posix preset where pkg-config finds no libsodium. Configure only, each case
# in a directory of its own.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
mkdir -p "$root/build"
work=$(mktemp -d "$root/build/setup-hint-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# refused DESCRIPTION TREE PRESET [env assignments...]: configuring PRESET in
# TREE fails with a message that names scripts/setup.
cases=0
refused() {
  local description=$1 tree=$2 preset=$3 log rc
  shift 3
  cases=$((cases + 1))
  log="$work/case-$cases.log"
  (cd "$tree" && env "$@" cmake --preset "$preset" -B "$work/build-$cases" -DQD_BUILD_TESTS=OFF) \
    >"$log" 2>&1
  rc=$?
  if ((rc != 0)) && grep -q 'run scripts/setup' "$log"; then
    echo "ok      refused, naming scripts/setup: $description"
  else
    echo "FAILED  should stop naming scripts/setup: $description (exit status $rc)"
    sed 's/^/        | /' "$log" | tail -n 15
    failures=$((failures + 1))
  fi
}

mkdir -p "$work/tree" "$work/no-pkgconfig"
tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$work/tree" -xf - || exit 1
refused "windows, no mingw-w64 libsodium in build/deps" "$work/tree" windows
# The same tree with a library of one object that calls no __stack_chk_fail.
old_sodium="$work/tree/build/deps/libsodium-mingw64/lib"
mkdir -p "$old_sodium"
echo 'int sodium_init(void) { return 0; }' >"$work/init.c"
if x86_64-w64-mingw32-gcc-posix -O2 -c "$work/init.c" -o "$work/init.o" &&
   x86_64-w64-mingw32-ar rcs "$old_sodium/libsodium.a" "$work/init.o"; then
  refused "windows, a mingw-w64 libsodium without stack cookies" "$work/tree" windows
else
  echo "FAILED  could not make a libsodium without stack cookies"
  failures=$((failures + 1))
fi
refused "posix, pkg-config finds no libsodium" "$root" posix PKG_CONFIG_LIBDIR="$work/no-pkgconfig"

if ((failures)); then
  echo "configure-before-setup checks: $failures FAILED"
  exit 1
fi
echo "configure-before-setup checks: all passed"

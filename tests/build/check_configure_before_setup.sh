#!/usr/bin/env bash
# Configuring before scripts/setup has run stops and says to run it: the
# windows preset in a copy of the tree without build/ (so without the
# mingw-w64 libsodium in build/deps), and the posix preset where pkg-config
# finds no libsodium. Configure only, each case in a directory of its own.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
mkdir -p "$root/build"
work=$(mktemp -d "$root/build/setup-hint-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# refused DESCRIPTION TREE PRESET [env assignments...]: configuring PRESET in
# TREE fails with a message that names scripts/setup.
refused() {
  local description=$1 tree=$2 preset=$3 log="$work/case-$3.log" rc
  shift 3
  (cd "$tree" && env "$@" cmake --preset "$preset" -B "$work/build-$preset" -DQD_BUILD_TESTS=OFF) \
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
refused "posix, pkg-config finds no libsodium" "$root" posix PKG_CONFIG_LIBDIR="$work/no-pkgconfig"

if ((failures)); then
  echo "configure-before-setup checks: $failures FAILED"
  exit 1
fi
echo "configure-before-setup checks: all passed"

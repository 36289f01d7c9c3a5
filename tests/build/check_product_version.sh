#!/usr/bin/env bash
# The product version at configure time: QD_PRODUCT_VERSION of one to four
# 16-bit numbers is what the PE version resources carry, in four parts; any
# other value stops the configuration with a message that names the option.
# Configure only, each case in a directory of its own; the resources are
# generated at configure time, so the windows preset shows them unbuilt.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qd-version-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
case_number=0

# configure EXPECTATION PRESET VERSION: refused (fails naming
# QD_PRODUCT_VERSION) or accepted.
configure() {
  local expectation=$1 preset=$2 version=$3 dir rc
  case_number=$((case_number + 1))
  dir="$work/case$case_number"
  (cd "$root" && cmake --preset "$preset" -B "$dir" -DQD_BUILD_TESTS=OFF \
    "-DQD_PRODUCT_VERSION=$version") >"$dir.log" 2>&1
  rc=$?
  if [[ $expectation == refused ]]; then
    if ((rc != 0)) && grep -q 'QD_PRODUCT_VERSION' "$dir.log"; then
      echo "ok      refused: \"$version\""
      return 0
    fi
    echo "FAILED  \"$version\" should be refused naming QD_PRODUCT_VERSION (exit status $rc)"
  elif ((rc == 0)); then
    echo "ok      accepted: \"$version\""
    return 0
  else
    echo "FAILED  \"$version\" should configure (exit status $rc)"
  fi
  sed 's/^/        | /' "$dir.log" | tail -n 15
  failures=$((failures + 1))
  return 1
}

# carried VERSION COMMAS TEXT: both resources of the last case hold the
# numbers and the strings.
carried() {
  local rc_file
  for rc_file in "$work/case$case_number"/generated/*_version.rc; do
    if grep -qx "FILEVERSION $2" "$rc_file" && grep -qx "PRODUCTVERSION $2" "$rc_file" &&
       grep -qF "VALUE \"FileVersion\", \"$3\"" "$rc_file" &&
       grep -qF "VALUE \"ProductVersion\", \"$3\"" "$rc_file"; then
      echo "ok      $(basename "$rc_file") carries $3 for \"$1\""
    else
      echo "FAILED  $(basename "$rc_file") does not carry $3 for \"$1\""
      sed 's/^/        | /' "$rc_file" | head -n 25
      failures=$((failures + 1))
    fi
  done
  if ! compgen -G "$work/case$case_number/generated/*_version.rc" >/dev/null; then
    echo "FAILED  no version resource was generated for \"$1\""
    failures=$((failures + 1))
  fi
}

configure accepted windows 1.2.3 && carried 1.2.3 1,2,3,0 1.2.3.0
configure accepted windows 65535.0.007.9 && carried 65535.0.007.9 65535,0,7,9 65535.0.7.9
for bad in "" 1.2.3.4.5 1.x v1.2 1..2 65536 000065536; do
  configure refused posix "$bad"
done

if ((failures)); then
  echo "product version checks: $failures FAILED"
  exit 1
fi
echo "product version checks: all passed"

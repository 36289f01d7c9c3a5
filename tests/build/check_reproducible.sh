#!/usr/bin/env bash
# Two clean builds of the same sources in two different directories give
# byte-identical deliverables (and, for the PE files, byte-identical debug
# files beside them), and no file holds the path it was built in. Both copies
# of the tree use the one mingw-w64 libsodium of this tree; windows-release is
# built with a vendor key of no one's, as a release build needs one.
#
# Usage: check_reproducible.sh [preset...]   (default: windows windows-release posix)
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
presets=("$@")
((${#presets[@]})) || presets=(windows windows-release posix)
# shellcheck source=scripts/job_count.sh
source "$root/scripts/job_count.sh"
job_count=$(qd_job_count) || exit 2
work="$root/build/reproducibility"
# Paths of different lengths, so that a path in a file also moves what follows it.
trees=("$work/a" "$work/second-copy/of-the-tree")
deliverables=(Quillarden qd_verify)
vendor_key=3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c

rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

for tree in "${trees[@]}"; do
  mkdir -p "$tree"
  tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$tree" -xf - || exit 1
done

failures=0
for preset in "${presets[@]}"; do
  key=()
  [[ $preset == windows-release ]] && key=(-DQD_RELEASE_PUBLIC_KEY="$vendor_key")
  names=(Quillarden.exe qd_verify.dll)
  [[ $preset == windows* ]] && names+=(Quillarden.exe.debug qd_verify.dll.debug)
  # The two builds are independent, so they run side by side, each with its
  # share of the jobs (one after the other when there is only one job):
  # configuring is one process, and so half the time goes when they overlap.
  pids=()
  for index in "${!trees[@]}"; do
    tree=${trees[$index]}
    jobs_here=$((job_count / 2 + (index == 0 ? job_count % 2 : 0)))
    ((job_count >= 2)) || jobs_here=1
    (cd "$tree" &&
       cmake --preset "$preset" -DQD_BUILD_TESTS=OFF "${key[@]}" \
         -DQD_SODIUM_MINGW_PREFIX="$root/build/deps/libsodium-mingw64" &&
       cmake --build "build/$preset" -j"$jobs_here" --target "${deliverables[@]}") \
      >"$tree.$preset.log" 2>&1 &
    pids+=($!)
    ((job_count >= 2)) || wait "${pids[-1]}"
  done
  built=1
  for index in "${!trees[@]}"; do
    if ! wait "${pids[$index]}"; then
      tail -n 30 "${trees[$index]}.$preset.log"
      echo "FAILED  $preset: the build in ${trees[$index]} failed"
      failures=$((failures + 1))
      built=0
    fi
  done
  ((built)) || continue
  for name in "${names[@]}"; do
    first=$(find "${trees[0]}/build/$preset" -name "$name" -type f | head -n 1)
    second=$(find "${trees[1]}/build/$preset" -name "$name" -type f | head -n 1)
    if [[ -z "$first" || -z "$second" ]]; then
      echo "FAILED  $preset: $name was not built"
      failures=$((failures + 1))
      continue
    fi
    if cmp -s "$first" "$second"; then
      echo "ok      $preset: $name identical in both builds ($(stat -c %s "$first") bytes)"
    else
      echo "FAILED  $preset: $name differs between the builds ($(cmp -l "$first" "$second" | wc -l) bytes); first differences:"
      cmp -l "$first" "$second" | head -n 10
      failures=$((failures + 1))
    fi
    for file in "$first" "$second"; do
      tree=${file%/build/*}
      if grep -qF "$tree" "$file" || grep -qF "$root" "$file"; then
        echo "FAILED  $preset: ${file#"$work"/} holds a build path"
        failures=$((failures + 1))
      fi
    done
  done
done

if ((failures)); then
  echo "reproducibility checks: $failures FAILED"
  exit 1
fi
echo "reproducibility checks: all passed"

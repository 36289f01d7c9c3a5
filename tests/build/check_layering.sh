#!/usr/bin/env bash
# The rooms of the deliverables and the tools point down:
#   platform <- verify <- api <- launcher, tools
# A file may include its own room's headers or a lower room's, never a higher
# one's, and launcher/ and tools/ never include each other. A header named
# internal.h or *_internal.h is private to its directory: only files in that
# directory (or below it) include it. No two source files include each
# other's headers (a.cpp includes b.h while b.cpp includes a.h). Tests,
# fuzzers and benchmarks sit above everything and are not checked.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root" || exit 1

declare -A level=([platform]=0 [verify]=1 [api]=2 [launcher]=3 [tools]=3)
declare -A includes=() # "source-stem header-stem" for a source's include of another pair's header
failed=0
while IFS= read -r file; do
  room=${file%%/*}
  while IFS=: read -r line included; do
    target=${included%%/*}
    [[ -n "${level[$target]:-}" ]] || continue
    if [[ $target != "$room" ]] && ((level[$target] >= level[$room])); then
      echo "check_layering: $file:$line includes $included ($room may include only its own room or a lower one)"
      failed=1
    fi
    name=${included##*/}
    if [[ $name == internal.h || $name == *_internal.h ]] && [[ $file != "${included%/*}"/* ]]; then
      echo "check_layering: $file:$line includes $included (private to ${included%/*}/)"
      failed=1
    fi
    if [[ $file != *.h && ${file%.*} != "${included%.*}" ]]; then
      includes["${file%.*} ${included%.*}"]="$file:$line"
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
           sed -E 's/^([0-9]+):[^"]*"([^"]+)".*/\1:\2/')
done < <(git ls-files -- 'platform/*' 'verify/*' 'api/*' 'launcher/*' 'tools/*' |
         grep -E '\.(c|cc|cpp|h|hpp|in|rc)$')
for pair in "${!includes[@]}"; do
  read -r first second <<<"$pair"
  if [[ -n "${includes["$second $first"]:-}" && $first < $second ]]; then
    echo "check_layering: ${includes[$pair]} and ${includes["$second $first"]} include each other"
    failed=1
  fi
done
if ((failed)); then
  exit 1
fi
echo "check_layering: every include points to its own room or a lower one, private headers stay in their directory, and no two files include each other"

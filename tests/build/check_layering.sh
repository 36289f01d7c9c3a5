#!/usr/bin/env bash
# The rooms of the deliverables and the tools point down:
#   platform <- verify <- api <- launcher, tools
# A file may include its own room's headers or a lower room's, never a higher
# one's, and launcher/ and tools/ never include each other. Tests, fuzzers and
# benchmarks sit above everything and are not checked.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root" || exit 1

declare -A level=([platform]=0 [verify]=1 [api]=2 [launcher]=3 [tools]=3)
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
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
           sed -E 's/^([0-9]+):[^"]*"([^"]+)".*/\1:\2/')
done < <(git ls-files -- 'platform/*' 'verify/*' 'api/*' 'launcher/*' 'tools/*' |
         grep -E '\.(c|cc|cpp|h|hpp|in|rc)$')
if ((failed)); then
  exit 1
fi
echo "check_layering: every include points to its own room or a lower one"

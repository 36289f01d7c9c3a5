#!/usr/bin/env bash
# The job count of the scripts (scripts/job_count.sh): QD_JOBS when it is a
# positive whole number, the number of processors when it is unset or empty,
# and a refusal naming QD_JOBS otherwise. No script asks nproc itself, so
# QD_JOBS holds for every build and test run the scripts start.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=scripts/job_count.sh
source "$root/scripts/job_count.sh"
processors=$(nproc)
failures=0

# expect DESCRIPTION QD_JOBS-or-unset EXPECTED: EXPECTED is a count, or
# "refused" for a non-zero status with a message naming QD_JOBS.
expect() {
  local description=$1 value=$2 expected=$3 out err status
  err=$(mktemp)
  if [[ $value == unset ]]; then
    out=$(unset QD_JOBS; qd_job_count 2>"$err")
  else
    out=$(QD_JOBS=$value qd_job_count 2>"$err")
  fi
  status=$?
  if [[ $expected == refused ]]; then
    if ((status != 0)) && [[ -z $out ]] && grep -q QD_JOBS "$err"; then
      echo "ok      refused: $description"
    else
      echo "FAILED  should be refused naming QD_JOBS: $description (status $status, printed \"$out\")"
      failures=$((failures + 1))
    fi
  elif ((status == 0)) && [[ $out == "$expected" ]]; then
    echo "ok      $expected jobs: $description"
  else
    echo "FAILED  should give $expected jobs: $description (status $status, printed \"$out\")"
    failures=$((failures + 1))
  fi
  rm -f "$err"
}

expect "QD_JOBS unset: the processors" unset "$processors"
expect "QD_JOBS empty: the processors" "" "$processors"
expect "QD_JOBS=1" 1 1
expect "QD_JOBS=12" 12 12
expect "QD_JOBS=0" 0 refused
expect "QD_JOBS=-2" -2 refused
expect "QD_JOBS=04, a leading zero" 04 refused
expect "QD_JOBS=4x" 4x refused
expect "QD_JOBS=' 4'" " 4" refused
expect "QD_JOBS=many" many refused

# Every other script takes its job count from qd_job_count. nproc may still
# be asked for what it is (the benchmarks record the machine's processors),
# never for a count of jobs.
while IFS= read -r line; do
  echo "FAILED  ${line%%:*} takes a job count from nproc instead of qd_job_count: ${line#*:}"
  failures=$((failures + 1))
done < <(cd "$root" && grep -rnw nproc scripts bench tests/build .ci 2>/dev/null |
         grep -v -e '^scripts/job_count.sh:' -e '^tests/build/check_job_count.sh:' |
         grep -E -e '-j|jobs|ncpu' | cut -d: -f1,3-)

if ((failures)); then
  echo "job count checks: $failures FAILED"
  exit 1
fi
echo "job count checks: all passed"

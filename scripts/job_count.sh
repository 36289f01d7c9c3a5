# shellcheck shell=bash
# Sourced by the project's scripts. qd_job_count prints how many jobs builds
# and test runs may use at once: QD_JOBS when it is set and not empty (a
# positive whole number), otherwise the number of processors.
qd_job_count() {
  local count=${QD_JOBS:-}
  if [[ -z $count ]]; then
    nproc
    return
  fi
  if [[ ! $count =~ ^[1-9][0-9]*$ ]]; then
    echo "QD_JOBS must be a positive whole number (how many jobs run at once), not \"$count\"" >&2
    return 1
  fi
  printf '%s\n' "$count"
}

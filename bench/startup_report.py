#!/usr/bin/env python3
"""The report of the launcher's start-up (bench/results/startup.txt).

    startup_report.py --processes ROUND.json ... [--save POOLED.json]
                      [--faults NAME=PERF_STAT.csv ...] [--first-read ROUND.txt ...]
                      [--loader LD_DEBUG.txt]
                      [--group GROUP --timeline TIMING.txt --sampled SAMPLED.txt]

Everything concerns Quillarden.exe --verify-only on an installation of one
file and the required entries (make_installation.py --layout minimal).

--processes: hyperfine's JSON of each round of whole processes without any
probe: an empty program on libc alone, the same program linked to the
launcher's libraries, the launcher in a directory that holds nothing else
(it stops at the manifest's opening), the launcher on the installation, and
verify_release_bench on it. The rounds are pooled (and saved with --save).
--faults: `perf stat -x, -e task-clock,page-faults` of each of them, any
number per name. --first-read: the output of time_to_first_read in each
round (the time from execve to the first read(2), taken without perf).
--loader: the stderr of runs with LD_DEBUG=statistics.

--timeline and --sampled: `perf script -F pid,time,event,period,ip,sym,dso,
trace --ns` output of many runs, recorded with the tracepoints
syscalls:sys_enter_execve, syscalls:sys_enter_read, sched:sched_process_exec
and sched:sched_process_exit and the uprobes of GROUP, which bench/run sets
on the launcher's own functions, the loader's relocation and libcrypto. The
timeline holds only those events, so that its times are disturbed by nothing
but the probes; the sampled runs add cpu-clock samples, which tell where the
CPU time of each phase goes but slow the runs down. Every run is cut at
fixed marks, each the first matching event after the one before it; a run
that misses a mark is left out. The report gives each phase's median, each
object's relocation, the time from the execve to the first read(2) of the
manifest, and per phase the shares of samples by object and by function.
"""
import argparse
import collections
import json
import re
import statistics

LINE = re.compile(r"^\s*(\d+)\s+([\d.]+):\s+(\d+)\s+(\S+):\s*(.*)$")
SAMPLE = re.compile(r"^[0-9a-f]+\s+(.*?)\s+\((.*)\)\s*$")
NAME = re.compile(r'name="([^"]*)"')
SAMPLE_EVENT = "cpu-clock"

READ = "syscalls:sys_enter_read"

# (mark, probe or tracepoint, the phase that ends there) in the order a run
# passes them; a probe name without a colon is one of GROUP's. The marks of
# OpenSSL's initialisation are left out as a whole when no run has them.
MARKS = [
    ("execve", "syscalls:sys_enter_execve", None),
    ("exec", "sched:sched_process_exec", "kernel: execve until the new image runs"),
    ("main", "main", "loader: map and relocate the libraries; libc start-up"),
    ("verify", "verify_installation", "main: command line, own path, DLL directories"),
    ("manifest_read", READ, "record allocated; root, manifest and signature opened"),
    ("first_digest", "file_digest_matches",
     "manifest and signature read, Ed25519 check, first line, first open"),
    ("digest_init", "digest_init", "first digest: bcrypt stand-in, provider handle, EVP context"),
    ("conf", "conf", "first digest: OpenSSL's initialisation up to its configuration"),
    ("conf_return", "conf_return__return", "first digest: the configuration (openssl.cnf)"),
    ("fetch", "fetch", "first digest: OpenSSL's initialisation after the configuration"),
    ("fetch_return", "fetch_return__return",
     "first digest: fetch of SHA-256 (the default provider's first use)"),
    ("first_digest_read", READ, "first digest: until its first read"),
    ("scan", "scan_tree_complete",
     "the files: lines, opens, digests (after the first set-up); required entries"),
    ("verify_return", "verify_return__return", "scan of _brannock, data directory's absence"),
    ("main_return", "main_return__return", "unpin, return from wWinMain"),
    ("cleanup", "ossl_cleanup", "exit: handlers before OpenSSL's"),
    ("cleanup_return", "ossl_cleanup_return__return", "exit: OPENSSL_cleanup"),
    ("exit", "sched:sched_process_exit", "exit: rest of libc's exit until the kernel's"),
]
OPTIONAL = {"digest_init", "conf", "conf_return", "fetch", "fetch_return"}


def marks(group, optional):
    return [(mark, event if ":" in event else f"{group}:{event}", phase)
            for mark, event, phase in MARKS if optional or mark not in OPTIONAL]


def read_events(path, group):
    """pid -> [(time, event, detail)] in time order; detail is a sample's
    (function, object) or a relocated object's name."""
    runs = collections.defaultdict(list)
    with open(path, errors="replace") as f:
        for line in f:
            m = LINE.match(line)
            if m is None:
                continue
            pid, time, _, event, rest = m.groups()
            detail = None
            if event.startswith(SAMPLE_EVENT):
                event = SAMPLE_EVENT
                s = SAMPLE.match(rest.strip())
                detail = s.groups() if s is not None else ("?", "?")
            elif event == f"{group}:reloc":
                n = NAME.search(rest)
                detail = n.group(1) if n is not None else "?"
            runs[int(pid)].append((float(time), event, detail))
    for events in runs.values():
        events.sort(key=lambda e: e[0])
    return runs


def cut(events, order):
    """mark -> time, or None when the run misses a mark."""
    found = {}
    at = 0
    for mark, event, _ in order:
        while at < len(events) and events[at][1] != event:
            at += 1
        if at == len(events):
            return None
        found[mark] = events[at][0]
        at += 1
    return found


def spans(events, start, end, after=None):
    """(start time, duration) of each start event to the next end event,
    from the time after on."""
    found = []
    opened = None
    for time, event, _ in events:
        if after is not None and time < after:
            continue
        if event == start:
            opened = time
        elif event == end and opened is not None:
            found.append((opened, time - opened))
            opened = None
    return found


def relocations(events, group):
    """object -> seconds spent in _dl_relocate_object for it."""
    found = {}
    name = None
    opened = None
    for time, event, detail in events:
        if event == f"{group}:reloc":
            name, opened = detail, time
        elif event == f"{group}:reloc_ret__return" and opened is not None:
            label = name.rsplit("/", 1)[-1] or "Quillarden.exe"
            found[label] = found.get(label, 0.0) + time - opened
            opened = None
    return found


def short_object(name):
    name = name.rsplit("/", 1)[-1]
    if name == "[kernel.kallsyms]":
        return "kernel"
    return re.sub(r"\.so[.\d]*$", "", name)


PROCESSES = [
    ("empty_libc", "an empty main on libc alone: exec, loader, exit"),
    ("empty_with_libs", "the same main linked to the launcher's libraries"),
    ("no_manifest", "Quillarden.exe --verify-only alone in a directory (stops at the manifest)"),
    ("minimal", "Quillarden.exe --verify-only on one file and the required entries"),
    ("qd_verify_release", "verify_release_bench on it (dlopen of qd_verify.dll, the export)"),
]


def faults(paths):
    """Mean task-clock (ms) and page faults over perf stat -x, outputs."""
    values = collections.defaultdict(list)
    for path in paths:
        with open(path) as f:
            for line in f:
                fields = line.strip().split(",")
                if len(fields) >= 3 and not line.startswith("#"):
                    try:
                        values[fields[2]].append(float(fields[0]))
                    except ValueError:
                        pass
    clock, count = values.get("task-clock"), values.get("page-faults")
    return (statistics.mean(clock) if clock else None, statistics.mean(count) if count else None)


def quartiles(times):
    q = statistics.quantiles(times, n=4)
    return q[0], statistics.median(times), q[2]


def report_processes(hyperfine_paths, fault_files, save):
    """The rounds of hyperfine pooled: each command's times from every round,
    so that a change in the machine's load between rounds falls on all
    commands alike."""
    pooled = collections.defaultdict(list)
    for path in hyperfine_paths:
        for r in json.loads(open(path).read())["results"]:
            pooled[r["command"]].extend(r["times"])
    if save:
        with open(save, "w") as f:
            json.dump({"rounds": len(hyperfine_paths), "times": pooled}, f, indent=1)
    print(f"Whole processes, no probes: hyperfine (no shell) in {len(hyperfine_paths)} rounds"
          " that take turns, pooled; perf stat for CPU time and page faults")
    print(f"{'median':>7}{'q1':>7}{'q3':>7}{'runs':>6}{'CPU ms':>8}{'faults':>7}  process (ms)")
    median = {}
    for name, title in PROCESSES:
        if name not in pooled or len(pooled[name]) < 2:
            continue
        q1, mid, q3 = (t * 1e3 for t in quartiles(pooled[name]))
        median[name] = mid
        clock, count = faults(fault_files.get(name, []))
        print(f"{mid:>7.3f}{q1:>7.3f}{q3:>7.3f}{len(pooled[name]):>6}"
              f"{'' if clock is None else f'{clock:.3f}':>8}"
              f"{'' if count is None else f'{count:.0f}':>7}  {name}: {title}")
    steps = [("empty_libc", "empty_with_libs", "the launcher's libraries: mapping, relocation, exit"),
             ("empty_with_libs", "no_manifest",
              "the launcher's own start up to the manifest's opening, and its exit"),
             ("no_manifest", "minimal", "verifying one file and the required entries")]
    for before, after, title in steps:
        if before in median and after in median:
            print(f"{median[after] - median[before]:>7.3f}  {title} ({after} - {before},"
                  " medians)")
    print()
    return median


def report_first_read(paths):
    """The perf-free time from execve to the first read (time_to_first_read)."""
    spans, files, missed = [], set(), 0
    for path in paths:
        with open(path) as f:
            for line in f:
                fields = line.split(" ", 1)
                if fields[0].strip() == "-":
                    missed += 1
                elif fields[0].strip().isdigit():
                    spans.append(int(fields[0]) / 1e6)
                    files.add(fields[1].strip().rsplit("/", 1)[-1] if len(fields) > 1 else "?")
    if len(spans) < 2:
        print("Process start to the first manifest read, without perf: not measured"
              " (no read(2) through the C library seen)")
        print()
        return None
    q1, mid, q3 = quartiles(spans)
    print(f"Process start (execve) to the first read(2), without perf: median {mid:.3f} ms,"
          f" quartiles {q1:.3f} to {q3:.3f} ms")
    print(f"  ({len(spans)} starts in the same rounds, first_read_clock.so preloaded"
          f"{f'; {missed} without a read' if missed else ''}; file read:"
          f" {', '.join(sorted(files))})")
    print()
    return mid


def report_loader(path):
    totals = collections.defaultdict(list)
    pattern = re.compile(r"^\s*\d+:\s+(.*?):\s+(\d+)(?: cycles)?")
    with open(path, errors="replace") as f:
        for line in f:
            m = pattern.match(line)
            if m is not None:
                totals[m.group(1).strip()].append(int(m.group(2)))
    if not totals:
        return
    runs = len(totals.get("total startup time in dynamic loader", []))
    print(f"Dynamic loader (LD_DEBUG=statistics, median of {runs} runs of the launcher):")
    for key in ("number of relocations", "number of relocations from cache",
                "number of relative relocations"):
        if key in totals:
            print(f"  {key}: {statistics.median(totals[key]):.0f}")
    # Its own cycle counts stay far below what the probes on
    # _dl_relocate_object measure and what the libraries cost whole processes.
    total = statistics.median(totals.get("total startup time in dynamic loader", [0]))
    print(f"  (its own count of its start-up time, {total:.0f} TSC cycles, is far below the"
          " libraries' cost above and the relocation times below; go by those)")
    print()


def report_phases(group, timing_path, sampled_path, unprobed_ms):
    timeline = read_events(timing_path, group)
    order = marks(group, True)
    if not any(cut(events, order) for events in timeline.values()):
        order = marks(group, False)
    names = [mark for mark, _, _ in order]

    timed = []
    reloc = collections.defaultdict(list)
    later_setups = []
    later_fetches = []
    for events in timeline.values():
        found = cut(events, order)
        if found is None:
            continue
        timed.append(found)
        for label, seconds in relocations(events, group).items():
            reloc[label].append(seconds)
        after = found["first_digest_read"]
        later_setups += [d for _, d in spans(events, f"{group}:file_digest_matches", READ,
                                             after)]
        later_fetches += [d for _, d in spans(events, f"{group}:fetch",
                                              f"{group}:fetch_return__return", after)]
    if not timed:
        print("Phases: no complete run in the timeline")
        return

    # Samples by phase: counts by shared object and by function.
    by_object = collections.defaultdict(collections.Counter)
    by_symbol = collections.defaultdict(collections.Counter)
    sampled_runs = 0
    for events in read_events(sampled_path, group).values():
        found = cut([e for e in events if e[1] != SAMPLE_EVENT], order)
        if found is None:
            continue
        sampled_runs += 1
        for time, event, detail in events:
            if event != SAMPLE_EVENT:
                continue
            for before, after in zip(names, names[1:]):
                if found[before] <= time < found[after]:
                    symbol, shared_object = detail
                    shared_object = short_object(shared_object)
                    by_object[after][shared_object] += 1
                    by_symbol[after][symbol if symbol != "[unknown]" else
                                     f"({shared_object} without symbols)"] += 1
                    break

    def median_ms(before, after):
        return statistics.median(run[after] - run[before] for run in timed) * 1e3

    print(f"Phases (uprobes): median of {len(timed)} runs, in ms. Below each, where its CPU time"
          f" goes: cpu-clock samples of {sampled_runs} further runs")
    print("(sampling slows a run down and adds kernel time of its own: perf_*, finish_task_switch)")
    print(f"{'ms':>7}  phase")
    for (before, _, _), (after, _, phase) in zip(order, order[1:]):
        print(f"{median_ms(before, after):>7.3f}  {phase}")
        if after == "main" and reloc:
            for label, values in sorted(reloc.items(), key=lambda kv: -statistics.median(kv[1])):
                print(f"{statistics.median(values) * 1e3:>9.3f}  relocating {label}")
        samples = sum(by_object[after].values())
        if samples:
            objects = ", ".join(f"{name} {count / samples:.0%}"
                                for name, count in by_object[after].most_common(4))
            symbols = ", ".join(f"{name} {count / samples:.0%}"
                                for name, count in by_symbol[after].most_common(4))
            print(f"{'':>11}{samples} samples: {objects}")
            print(f"{'':>11}{symbols}")
    print()
    print(f"{median_ms('execve', 'manifest_read'):>7.3f}  process start (execve) to the first"
          " manifest read")
    print(f"{median_ms('execve', 'main'):>7.3f}    of which before main")
    print(f"{median_ms('first_digest', 'first_digest_read'):>7.3f}  the first file's digest set-up"
          " (file_digest_matches to its first read)")
    if later_setups:
        print(f"{statistics.median(later_setups) * 1e3:>7.3f}  a later file's digest set-up")
    if later_fetches:
        print(f"{statistics.median(later_fetches) * 1e3:>7.3f}    of which its fetch of SHA-256"
              " (EVP_MD_fetch inside EVP_DigestInit_ex)")
    print(f"{median_ms('verify', 'verify_return'):>7.3f}  verify_installation, all of it")
    print(f"{median_ms('execve', 'exit'):>7.3f}  process start to exit, all of it")
    hits = statistics.median(sum(1 for e in events if e[1].startswith(group + ":"))
                             for events in timeline.values() if cut(events, order))
    probed = median_ms("execve", "exit")
    print(f"({hits:.0f} probe hits a run are in these times: execve to exit takes {probed:.3f} ms"
          " probed", end="")
    if unprobed_ms:
        print(f", the whole process {unprobed_ms:.3f} ms unprobed (hyperfine's median, fork and"
              " wait included)", end="")
    print(")")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--processes", nargs="+", required=True)
    parser.add_argument("--save")
    parser.add_argument("--faults", action="append", default=[])
    parser.add_argument("--first-read", nargs="+", default=[])
    parser.add_argument("--loader")
    parser.add_argument("--group")
    parser.add_argument("--timeline")
    parser.add_argument("--sampled")
    args = parser.parse_args()
    fault_files = collections.defaultdict(list)
    for entry in args.faults:
        name, path = entry.split("=", 1)
        fault_files[name].append(path)
    median = report_processes(args.processes, fault_files, args.save)
    if args.first_read:
        report_first_read(args.first_read)
    if args.loader:
        report_loader(args.loader)
    if args.group and args.timeline and args.sampled:
        report_phases(args.group, args.timeline, args.sampled, median.get("minimal"))
    else:
        print("Phases: not measured (perf cannot set uprobes here)")


if __name__ == "__main__":
    main()

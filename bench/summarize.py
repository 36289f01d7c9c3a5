#!/usr/bin/env python3
"""Turns bench/run's hyperfine results into bench/results/summary.csv.

    summarize.py CASES.tsv RESULTS_DIR

CASES.tsv has one line per case: name, files, bytes, the machine's number of
processors and its one-minute load average just before and just after the
case was timed. For every case the times of qd_verify_release and of
Quillarden.exe --verify-only are set beside both bounds of the same run:
"openssl" (one openssl dgst -sha256 over all listed files) and "loop" (the
tight loop of hash_loop.cpp: open, 64 KiB reads, one SHA-256 context per
file), each as a ratio and as the time per file that verification adds to
the bound: once for the wall-clock mean and once for the CPU time
(user + system), which a busy machine disturbs far less.
"""
import csv
import json
import pathlib
import sys

COMMANDS = (("qd_verify_release", "qd_verify_release"),
            ("verify_only", "Quillarden.exe --verify-only"))
BOUNDS = (("openssl", "openssl"), ("loop", "hash_loop"))
# The goals, as ratios to the loop bound of the same run.
GOALS = {"typical": 1.10, "largest": 1.10, "runtime": 2.0}
WORST_CASE = "runtime"


def timing(results, name):
    for result in results:
        if result["command"] == name:
            return result["mean"], result["stddev"] or 0.0, result["user"] + result["system"]
    return None


def case_row(name, files, size, nproc, load_before, load_after, results):
    row = {"case": name, "files": files, "mib": round(size / 2**20, 1), "nproc": nproc,
           "load1_before": load_before, "load1_after": load_after}
    bounds = {}
    for key, command in BOUNDS:
        time, sd, cpu = timing(results, command)
        bounds[key] = (time, cpu)
        row.update({f"{key}_s": round(time, 4), f"{key}_sd_s": round(sd, 4),
                    f"{key}_cpu_s": round(cpu, 4)})
    row["loop_to_openssl"] = round(bounds["loop"][0] / bounds["openssl"][0], 3)
    row["loop_cpu_to_openssl"] = round(bounds["loop"][1] / bounds["openssl"][1], 3)
    for command, _ in COMMANDS:
        measured = timing(results, command)
        seconds = ("", "", "") if measured is None else (round(v, 4) for v in measured)
        row.update(zip((f"{command}_s", f"{command}_sd_s", f"{command}_cpu_s"), seconds))
        for bound, (bound_time, bound_cpu) in bounds.items():
            values = {"ratio": "", "us_per_file": "", "cpu_ratio": "", "cpu_us_per_file": ""}
            if measured is not None:
                time, _, cpu = measured
                values = {"ratio": round(time / bound_time, 3),
                          "us_per_file": round((time - bound_time) / files * 1e6, 1),
                          "cpu_ratio": round(cpu / bound_cpu, 3),
                          "cpu_us_per_file": round((cpu - bound_cpu) / files * 1e6, 1)}
            row.update({f"{command}_{key}_{bound}": value for key, value in values.items()})
    return row


def print_table(rows, clock):
    """One table per command; clock is "" (wall clock) or "cpu_"."""
    seconds = "s" if clock == "" else "cpu_s"
    print(f"{'wall clock (mean)' if clock == '' else 'CPU (user + system)'}, seconds; "
          "ratio and us/file against each bound")
    print(f"{'case':<9}{'files':>6}{'MiB':>7} |{'openssl':>8}{'loop':>7}{'verify':>8} |"
          f"{'/openssl':>9}{'/loop':>7} |{'us/f openssl':>13}{'us/f loop':>10}")
    for command, title in COMMANDS:
        if all(r[f"{command}_s"] == "" for r in rows):
            print(f"-- {title}: not measured")
            continue
        print(f"-- {title}")
        for r in rows:
            if r[f"{command}_s"] == "":
                continue
            print(f"{r['case']:<9}{r['files']:>6}{r['mib']:>7} |{r['openssl_' + seconds]:>8.3f}"
                  f"{r['loop_' + seconds]:>7.3f}{r[command + '_' + seconds]:>8.3f} |"
                  f"{r[f'{command}_{clock}ratio_openssl']:>9.2f}"
                  f"{r[f'{command}_{clock}ratio_loop']:>7.2f} |"
                  f"{r[f'{command}_{clock}us_per_file_openssl']:>13.1f}"
                  f"{r[f'{command}_{clock}us_per_file_loop']:>10.1f}")


def main():
    cases = pathlib.Path(sys.argv[1])
    out = pathlib.Path(sys.argv[2])
    rows = []
    for line in cases.read_text().splitlines():
        name, files, size, nproc, load_before, load_after = line.split("\t")
        results = json.loads((out / f"{name}.json").read_text())["results"]
        rows.append(case_row(name, int(files), int(size), int(nproc), float(load_before),
                             float(load_after), results))

    with open(out / "summary.csv", "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(rows[0].keys()))
        writer.writeheader()
        writer.writerows(rows)

    print(f"{rows[0]['nproc']} processors; one-minute load average before and after each case:")
    print("  " + ", ".join(f"{r['case']} {r['load1_before']:.1f} -> {r['load1_after']:.1f}"
                           for r in rows))
    print("hash_loop against openssl (wall clock): "
          + ", ".join(f"{r['case']} {r['loop_to_openssl']:.2f}" for r in rows))
    print()
    print_table(rows, "")
    print()
    print_table(rows, "cpu_")
    print()
    for r in rows:
        if r["case"] == WORST_CASE:
            print(f"worst case ({r['files']} files under _brannock), wall clock: " + "; ".join(
                f"{title} {r[command + '_ratio_openssl']}x openssl, {r[command + '_ratio_loop']}x loop"
                for command, title in COMMANDS if r[command + "_s"] != ""))
    print("goals (wall clock, to the loop bound; reported, not enforced):")
    for r in rows:
        if r["case"] not in GOALS:
            continue
        goal = GOALS[r["case"]]
        for command, title in COMMANDS:
            ratio = r[command + "_ratio_loop"]
            if ratio == "":
                continue
            verdict = "met" if ratio <= goal else "not met"
            print(f"  {r['case']:<8} {title:<29} {ratio:>6.3f} <= {goal:.2f}: {verdict}"
                  f" (to openssl {r[command + '_ratio_openssl']:.3f})")


if __name__ == "__main__":
    main()

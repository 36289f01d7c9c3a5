#!/usr/bin/env python3
"""Turns bench/run's hyperfine results into bench/results/summary.csv.

    summarize.py CASES.tsv RESULTS_DIR

CASES.tsv has one line per case: name, files, bytes. For every case the times
of qd_verify_release and of Quillarden.exe --verify-only are set beside the
SHA-256 bound of the same run, as a ratio and as the time per file that
verification adds to hashing: once for the wall-clock mean and once for the
CPU time (user + system), which a busy machine disturbs far less.
"""
import csv
import json
import pathlib
import sys

COMMANDS = ("qd_verify_release", "verify_only")


def timing(results, name):
    for result in results:
        if result["command"] == name:
            return result["mean"], result["stddev"] or 0.0, result["user"] + result["system"]
    return None


def main():
    cases = pathlib.Path(sys.argv[1])
    out = pathlib.Path(sys.argv[2])
    rows = []
    for line in cases.read_text().splitlines():
        name, files, size = line.split("\t")
        files, size = int(files), int(size)
        results = json.loads((out / f"{name}.json").read_text())["results"]
        bound, bound_sd, bound_cpu = timing(results, "bound")
        row = {"case": name, "files": files, "mib": round(size / 2**20, 1),
               "bound_s": round(bound, 4), "bound_sd_s": round(bound_sd, 4),
               "bound_cpu_s": round(bound_cpu, 4)}
        for command in COMMANDS:
            measured = timing(results, command)
            keys = ["s", "sd_s", "ratio", "us_per_file", "cpu_s", "cpu_ratio", "cpu_us_per_file"]
            if measured is None:
                row.update({f"{command}_{key}": "" for key in keys})
                continue
            time, sd, cpu = measured
            row.update({
                f"{command}_s": round(time, 4),
                f"{command}_sd_s": round(sd, 4),
                f"{command}_ratio": round(time / bound, 3),
                f"{command}_us_per_file": round((time - bound) / files * 1e6, 1),
                f"{command}_cpu_s": round(cpu, 4),
                f"{command}_cpu_ratio": round(cpu / bound_cpu, 3),
                f"{command}_cpu_us_per_file": round((cpu - bound_cpu) / files * 1e6, 1),
            })
        rows.append(row)

    with open(out / "summary.csv", "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(rows[0].keys()))
        writer.writeheader()
        writer.writerows(rows)

    print("                         wall clock (mean)                CPU (user + system)")
    print(f"{'case':<9}{'files':>6}{'MiB':>8} | {'bound':>7}{'verify':>8}{'ratio':>7}{'us/file':>9}"
          f" | {'bound':>7}{'verify':>8}{'ratio':>7}{'us/file':>9}")
    for command, title in (("qd_verify_release", "qd_verify_release"),
                           ("verify_only", "Quillarden.exe --verify-only")):
        if all(r[f"{command}_s"] == "" for r in rows):
            print(f"-- {title}: not measured")
            continue
        print(f"-- {title}")
        for r in rows:
            if r[f"{command}_s"] == "":
                continue
            print(f"{r['case']:<9}{r['files']:>6}{r['mib']:>8} | {r['bound_s']:>7.3f}"
                  f"{r[command + '_s']:>8.3f}{r[command + '_ratio']:>7.2f}"
                  f"{r[command + '_us_per_file']:>9.1f} | {r['bound_cpu_s']:>7.3f}"
                  f"{r[command + '_cpu_s']:>8.3f}{r[command + '_cpu_ratio']:>7.2f}"
                  f"{r[command + '_cpu_us_per_file']:>9.1f}")


if __name__ == "__main__":
    main()

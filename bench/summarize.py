#!/usr/bin/env python3
"""Turns bench/run's hyperfine results into bench/results/summary.csv.

    summarize.py CASES.tsv RESULTS_DIR

CASES.tsv has one line per case: name, files, bytes. For every case the mean
times of qd_verify_release and of Quillarden.exe --verify-only are set beside
the SHA-256 bound of the same run, as a ratio and as the time per file that
verification adds to hashing.
"""
import csv
import json
import pathlib
import sys


def mean(results, name):
    for result in results:
        if result["command"] == name:
            return result["mean"], result["stddev"] or 0.0
    return None, None


def main():
    cases = pathlib.Path(sys.argv[1])
    out = pathlib.Path(sys.argv[2])
    rows = []
    for line in cases.read_text().splitlines():
        name, files, size = line.split("\t")
        files, size = int(files), int(size)
        results = json.loads((out / f"{name}.json").read_text())["results"]
        bound, bound_sd = mean(results, "bound")
        row = {"case": name, "files": files, "mib": round(size / 2**20, 1),
               "bound_s": round(bound, 4), "bound_sd_s": round(bound_sd, 4)}
        for command in ("qd_verify_release", "verify_only"):
            time, sd = mean(results, command)
            if time is None:
                row.update({f"{command}_s": "", f"{command}_sd_s": "", f"{command}_ratio": "",
                            f"{command}_us_per_file": ""})
                continue
            row.update({f"{command}_s": round(time, 4), f"{command}_sd_s": round(sd, 4),
                        f"{command}_ratio": round(time / bound, 3),
                        f"{command}_us_per_file": round((time - bound) / files * 1e6, 1)})
        rows.append(row)

    with open(out / "summary.csv", "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(rows[0].keys()))
        writer.writeheader()
        writer.writerows(rows)

    print(f"{'case':<10}{'files':>7}{'MiB':>8}{'bound s':>10}{'export s':>10}{'ratio':>7}"
          f"{'us/file':>9}{'launcher s':>12}{'ratio':>7}{'us/file':>9}")
    for r in rows:
        print(f"{r['case']:<10}{r['files']:>7}{r['mib']:>8}{r['bound_s']:>10}"
              f"{r['qd_verify_release_s']:>10}{r['qd_verify_release_ratio']:>7}"
              f"{r['qd_verify_release_us_per_file']:>9}{r['verify_only_s']:>12}"
              f"{r['verify_only_ratio']:>7}{r['verify_only_us_per_file']:>9}")


if __name__ == "__main__":
    main()

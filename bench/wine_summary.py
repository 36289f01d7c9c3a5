#!/usr/bin/env python3
"""The figures of bench/run --wine (bench/results/wine/).

    wine_summary.py pool OUT.json ROUND.json ...
    wine_summary.py summary CASES.tsv STARTUP.tsv RESULTS_DIR

pool: hyperfine's JSON of each round of one case into one file, the rounds
in order: {"rounds": [[result, ...], ...]}.

summary: CASES.tsv and STARTUP.tsv have one line per case: name, files,
bytes, the machine's number of processors and its one-minute load average
just before and just after the case. For every case and every round the
mean wall-clock time of each command is set beside the floor of the same
round (bcrypt_loop.exe under the same Wine), and the floor beside openssl
dgst on the host; the ratios over the rounds are given as median and
quartiles. The start-up is set beside the trivial PE of the same round.
Writes summary.csv and startup.csv, and prints both tables with the goals
(reported, never enforced).
"""
import csv
import json
import pathlib
import statistics
import sys

VERIFICATIONS = (("verify_only", "Quillarden.exe --verify-only"),
                 ("qd_verify_release", "qd_verify_release"))
# With QD_BENCH_BASELINE_BUILD: the export of an earlier build, in the same
# rounds.
BASELINE = (("baseline_qd_verify_release", "qd_verify_release of the baseline build"),)
# Ratios to the floor of the same round.
GOALS = {"typical": 1.10, "largest": 1.10, "runtime": 1.50}
STARTUP_GOAL = 1.4


def pool(out, rounds):
    pooled = [json.loads(pathlib.Path(r).read_text())["results"] for r in rounds]
    pathlib.Path(out).write_text(json.dumps({"rounds": pooled}))


def quartiles(values):
    """Median, first and third quartile (the median itself for one value)."""
    if len(values) == 1:
        return values[0], values[0], values[0]
    q1, median, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return median, q1, q3


def means(round_results):
    return {r["command"]: r["mean"] for r in round_results}


def cpu_times(round_results):
    """User and system time of the program's own process (the wineserver's
    work on its behalf is not in it)."""
    return {r["command"]: (r["user"], r["system"]) for r in round_results}


def ratio_columns(row, key, values):
    median, q1, q3 = quartiles(values)
    row.update({f"{key}": round(median, 3), f"{key}_q1": round(q1, 3),
                f"{key}_q3": round(q3, 3)})


def case_row(line, results, base):
    name, files, size, nproc, before, after = line.split("\t")
    pooled = json.loads((results / f"{name}.json").read_text())["rounds"]
    rounds = [means(r) for r in pooled]
    cpu = [cpu_times(r) for r in pooled]
    row = {"case": name, "files": int(files), "mib": round(int(size) / 2**20, 1),
           "nproc": int(nproc), "load1_before": float(before), "load1_after": float(after),
           "rounds": len(rounds)}
    for command in [base] + [c for c in rounds[0] if c != base]:
        row[f"{command}_s"] = round(statistics.median(r[command] for r in rounds), 4)
        row[f"{command}_user_s"] = round(statistics.median(c[command][0] for c in cpu), 4)
        row[f"{command}_system_s"] = round(statistics.median(c[command][1] for c in cpu), 4)
    return row, rounds


def summary(cases_tsv, startup_tsv, results):
    results = pathlib.Path(results)
    rows = []
    for line in pathlib.Path(cases_tsv).read_text().splitlines():
        row, rounds = case_row(line, results, "floor")
        ratio_columns(row, "floor_to_openssl", [r["floor"] / r["openssl"] for r in rounds])
        for command, _ in VERIFICATIONS + BASELINE:
            if command in rounds[0]:
                ratio_columns(row, f"{command}_to_floor",
                              [r[command] / r["floor"] for r in rounds])
        rows.append(row)
    with open(results / "summary.csv", "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(rows[0].keys()))
        writer.writeheader()
        writer.writerows(rows)

    print(f"Windows build under Wine; {rows[0]['nproc']} processors; one-minute load average "
          "before and after each case:")
    print("  " + ", ".join(f"{r['case']} {r['load1_before']:.1f} -> {r['load1_after']:.1f}"
                           for r in rows))
    print(f"{rows[0]['rounds']} rounds; wall-clock medians over the rounds (s); ratios of the "
          "same round: median [first quartile, third quartile]")
    print(f"{'case':<9}{'files':>6}{'MiB':>7} |{'openssl':>8}{'floor':>7}{'verify':>8}"
          f"{'export':>8} |{'floor/openssl':>20}{'--verify-only/floor':>22}"
          f"{'qd_verify_release/floor':>24}")
    for r in rows:
        cells = [f"{r[k]:.2f} [{r[k + '_q1']:.2f}, {r[k + '_q3']:.2f}]"
                 for k in ("floor_to_openssl", "verify_only_to_floor",
                           "qd_verify_release_to_floor")]
        print(f"{r['case']:<9}{r['files']:>6}{r['mib']:>7} |{r['openssl_s']:>8.3f}"
              f"{r['floor_s']:>7.3f}{r['verify_only_s']:>8.3f}{r['qd_verify_release_s']:>8.3f} |"
              f"{cells[0]:>20}{cells[1]:>22}{cells[2]:>24}")
    for r in rows:
        for command, title in BASELINE:
            if f"{command}_to_floor" in r:
                print(f"{r['case']}: {title} {r[command + '_s']:.3f} s, to the floor "
                      f"{r[command + '_to_floor']:.2f} [{r[command + '_to_floor_q1']:.2f}, "
                      f"{r[command + '_to_floor_q3']:.2f}]")
    print("user CPU time of the program's own process (s), floor / --verify-only / export: "
          + "; ".join(f"{r['case']} {r['floor_user_s']:.2f} / {r['verify_only_user_s']:.2f} / "
                      f"{r['qd_verify_release_user_s']:.2f}" for r in rows))

    row, rounds = case_row(pathlib.Path(startup_tsv).read_text().strip(), results, "trivial_pe")
    for command, _ in VERIFICATIONS:
        ratio_columns(row, f"{command}_to_trivial_pe",
                      [r[command] / r["trivial_pe"] for r in rounds])
    with open(results / "startup.csv", "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(row.keys()))
        writer.writeheader()
        writer.writerow(row)
    print()
    print(f"start-up on {row['files']} files, load {row['load1_before']:.1f} -> "
          f"{row['load1_after']:.1f}: trivial PE {row['trivial_pe_s'] * 1e3:.1f} ms, "
          f"--verify-only {row['verify_only_s'] * 1e3:.1f} ms "
          f"({row['verify_only_to_trivial_pe']:.2f} [{row['verify_only_to_trivial_pe_q1']:.2f}, "
          f"{row['verify_only_to_trivial_pe_q3']:.2f}]), qd_verify_release "
          f"{row['qd_verify_release_s'] * 1e3:.1f} ms "
          f"({row['qd_verify_release_to_trivial_pe']:.2f})")

    print()
    print("goals (ratios to the floor of the same round, medians; reported, not enforced):")
    for r in rows:
        for command, title in VERIFICATIONS:
            ratio = r[f"{command}_to_floor"]
            goal = GOALS.get(r["case"])
            if goal is not None:
                verdict = "met" if ratio <= goal else "not met"
                print(f"  {r['case']:<8} {title:<29} {ratio:>6.3f} <= {goal:.2f}: {verdict}")
    ratio = row["verify_only_to_trivial_pe"]
    verdict = "met" if ratio <= STARTUP_GOAL else "not met"
    print(f"  start-up --verify-only to the trivial PE  {ratio:>6.3f} <= {STARTUP_GOAL:.2f}: "
          f"{verdict}")


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "pool":
        pool(sys.argv[2], sys.argv[3:])
    elif len(sys.argv) == 5 and sys.argv[1] == "summary":
        summary(*sys.argv[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()

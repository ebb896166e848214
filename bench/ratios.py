#!/usr/bin/env python3
"""Table of vextrel-bench results with each case's ratio to its floor and to its reference.

Usage: vextrel-bench --benchmark_format=json [--benchmark_repetitions=N] > run.json
       python3 bench/ratios.py [--fastest] run.json [more runs.json ...]

The floor of render/<frame>/<scene> is copy/<frame>; its reference is reference/<frame>/<scene>
where that case exists. "effect / reference effect" compares the effect's own work, time minus
floor, with the reference's, (render - copy) / (reference - copy): the copy's own time moves with
the cache and the neighbours on a shared machine, the effect's much less. Each case's time is the median of all its runs in all the files given
(or of their median aggregates when only aggregates were reported); with --fastest it is the
fastest run, the one least disturbed by other work on a shared machine.
"""
import json
import statistics
import sys


def case_times(runs, pick=statistics.median):
    """CPU time per case in microseconds: `pick` (the median) of its runs, else of its median
    aggregates."""
    medians = {}
    samples = {}
    for run in runs:
        name = run.get("run_name", run["name"])
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[run.get("time_unit", "ns")]
        if run.get("run_type") == "aggregate":
            if run.get("aggregate_name") == "median":
                medians.setdefault(name, []).append((run["cpu_time"] * scale, run))
        else:
            samples.setdefault(name, []).append((run["cpu_time"] * scale, run))
    times = {}
    for name, values in samples.items():
        times[name] = (pick([v for v, _ in values]), values[0][1])
    for name, values in medians.items():
        if name not in times:
            times[name] = (pick([v for v, _ in values]), values[0][1])
    return times


def main():
    args = sys.argv[1:]
    pick = statistics.median
    if args and args[0] == "--fastest":
        pick = min
        args = args[1:]
    runs = []
    for path in args or ["/dev/stdin"]:
        with open(path) as source:
            runs.extend(json.load(source)["benchmarks"])
    times = case_times(runs, pick)
    order = []
    for run in runs:
        name = run.get("run_name", run["name"])
        if name not in order:
            order.append(name)
    print("| case | time (us) | time / floor | reference / time | effect / reference effect "
          "| per blend (ns) |")
    print("|---|---:|---:|---:|---:|---:|")
    for name in order:
        time, run = times[name]
        parts = name.split("/")
        floor = ref = effect = ""
        if parts[0] in ("render", "reference") and len(parts) == 3:
            copy = times.get(f"copy/{parts[1]}")
            if copy:
                floor = f"{time / copy[0]:.2f}"
            if parts[0] == "render":
                reference = times.get(f"reference/{parts[1]}/{parts[2]}")
                if reference:
                    ref = f"{reference[0] / time:.2f}"
                    if copy and reference[0] > copy[0]:
                        effect = f"1/{(reference[0] - copy[0]) / (time - copy[0]):.1f}"
        blends = run.get("blends")
        per_blend = f"{time * 1e3 / blends:.2f}" if blends else ""
        print(f"| {name} | {time:.1f} | {floor} | {ref} | {effect} | {per_blend} |")


if __name__ == "__main__":
    main()

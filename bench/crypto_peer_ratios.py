#!/usr/bin/env python3
"""Ratios of bench/crypto_peer_bench: OpenSSL's CPU time over ours for each
pair of rows (Ours<Name> and Openssl<Name>), from the medians of the
repetitions of one run, so 1.0 is OpenSSL's speed and 0.5 half of it.

    build/bench/crypto_peer_bench --benchmark_repetitions=3 \\
        --benchmark_report_aggregates_only=true --benchmark_format=json > run.json
    bench/crypto_peer_ratios.py run.json
"""
import json
import sys

UNITS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def medians(path):
    with open(path) as f:
        data = json.load(f)
    out = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        out[b["run_name"]] = b["cpu_time"] * UNITS[b.get("time_unit", "ns")]
    return out


def main():
    times = medians(sys.argv[1])
    print("%-28s %14s %14s %7s" % ("row", "ours (ns)", "openssl (ns)", "ratio"))
    for name, ours in times.items():
        if not name.startswith("Ours"):
            continue
        peer = "Openssl" + name[len("Ours"):]
        if peer not in times:
            continue
        print("%-28s %14.1f %14.1f %7.2f" % (name[len("Ours"):], ours, times[peer], times[peer] / ours))


if __name__ == "__main__":
    main()

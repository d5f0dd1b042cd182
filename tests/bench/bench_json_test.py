#!/usr/bin/env python3
"""Runs a benchmark executable very briefly in JSON mode and checks that its standard output
is one JSON document whose benchmarks all ran: anything else printed there (a diagnostics
line, a set-up block) breaks every tool that reads the figures.

    bench_json_test.py BENCH_EXE NAME_PREFIX...
"""
import json
import subprocess
import sys


def main() -> int:
    exe, prefixes = sys.argv[1], sys.argv[2:]
    run = subprocess.run([exe, "--benchmark_format=json", "--benchmark_min_time=0.01"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300, check=False)
    if run.returncode != 0:
        print(run.stderr.decode(errors="replace"), file=sys.stderr)
        print(f"FAIL: exit status {run.returncode}", file=sys.stderr)
        return 1
    try:
        doc = json.loads(run.stdout)
    except json.JSONDecodeError as e:
        print(run.stdout.decode(errors="replace")[:2000], file=sys.stderr)
        print(f"FAIL: standard output is not JSON: {e}", file=sys.stderr)
        return 1
    names = [b.get("name", "") for b in doc.get("benchmarks", [])]
    errors = [b["name"] for b in doc.get("benchmarks", []) if b.get("error_occurred")]
    missing = [p for p in prefixes if not any(n.startswith(p) for n in names)]
    if errors or missing:
        print(f"FAIL: failed {errors}, missing {missing}; ran {names}", file=sys.stderr)
        return 1
    print(f"PASS: {len(names)} benchmarks, valid JSON")
    return 0


if __name__ == "__main__":
    sys.exit(main())

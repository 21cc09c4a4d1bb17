#!/usr/bin/python3
"""Runs a Google Benchmark program with repetitions and prints each benchmark's
median next to its peer's median from the same run, as a ratio.

    gbench_ratios.py [--runs N] [--peer OURS=PEER]... [--counter NAME]... -- COMMAND...

COMMAND is the benchmark program (or a script that runs it and passes on its
options); --benchmark_repetitions, --benchmark_out and its format are added. A
benchmark whose name contains OURS is paired with the one whose name has PEER in its
place. Times are CPU time unless --time real (the machine may be shared; CPU time is
what a busy neighbour changes least); --counter adds a user counter's median."""

import argparse
import json
import subprocess
import sys
import tempfile
from pathlib import Path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--peer", action="append", default=[])
    parser.add_argument("--counter", action="append", default=[])
    parser.add_argument("--time", choices=("cpu", "real"), default="cpu",
                        help="real for benchmarks that time themselves (manual time)")
    parser.add_argument("command", nargs="+")
    options = parser.parse_args()
    if options.runs < 5:
        parser.error("at least 5 runs, for a median worth reading")

    with tempfile.TemporaryDirectory() as folder:
        out = Path(folder) / "results.json"
        command = options.command + [f"--benchmark_repetitions={options.runs}",
                                     "--benchmark_report_aggregates_only=true",
                                     f"--benchmark_out={out}", "--benchmark_out_format=json"]
        # The console output repeats what the table shows; kept only for a failure.
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              text=True)
        if done.returncode != 0 or not out.exists():
            sys.stderr.write(done.stderr)
            print(f"benchmark failed: {' '.join(options.command)}", file=sys.stderr)
            return done.returncode or 1
        data = json.loads(out.read_text())

    medians = {}
    for bench in data["benchmarks"]:
        if bench.get("aggregate_name") != "median":
            continue
        if bench.get("error_occurred"):
            print(f"{bench['run_name']}: {bench.get('error_message')}", file=sys.stderr)
            return 1
        medians[bench["run_name"]] = bench

    name_width = max(len(n) for n in medians) if medians else 10
    key = f"{options.time}_time"
    header = f"{'benchmark':{name_width}}  {options.time + ' median':>12}"
    for counter in options.counter:
        header += f"  {counter:>14}"
    header += "   peer ratio"
    program = options.command[-1] if options.command[0] == "bash" else options.command[0]
    print(f"{Path(program).name}: median of {options.runs} repetitions")
    print(header)
    print("-" * len(header))
    for name, bench in medians.items():
        unit = bench.get("time_unit", "ns")
        line = f"{name:{name_width}}  {bench[key]:9.1f} {unit:2}"
        for counter in options.counter:
            value = bench.get(counter)
            line += f"  {value:14.1f}" if isinstance(value, (int, float)) else f"  {'':14}"
        for ours, theirs in (p.split("=", 1) for p in options.peer):
            if ours in name:
                peer = medians.get(name.replace(ours, theirs))
                if peer:
                    line += f"   {bench[key] / peer[key]:.2f}x {options.time} vs " \
                            f"{peer['run_name']}"
                    for counter in options.counter:
                        a, b = bench.get(counter), peer.get(counter)
                        if isinstance(a, (int, float)) and isinstance(b, (int, float)) and b:
                            line += f", {a / b:.2f}x {counter}"
                break
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())

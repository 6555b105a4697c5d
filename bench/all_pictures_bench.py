#!/usr/bin/env python3
"""Times `dorvanel-cli resize` with and without --all-pictures on copies of
one folder, in alternating rounds, and reports the median of each and their
ratio.

    bench/all_pictures_bench.py FOLDER [--cli build/cli/dorvanel-cli] [--rounds 7] [--width 10]
"""
import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def fresh_copy(source, work, name):
    target = work / name
    shutil.rmtree(target, ignore_errors=True)
    shutil.copytree(source, target)
    for root, _, files in os.walk(target):
        for f in files:
            os.chmod(os.path.join(root, f), 0o644)
    return target


def timed_run(cli, folder, width, extra):
    command = [cli, "resize", "--dir", str(folder), "--width", str(width), "--no-debug"] + extra
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder", type=pathlib.Path)
    parser.add_argument("--cli", default="build/cli/dorvanel-cli")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--width", default="10")
    args = parser.parse_args()

    work = pathlib.Path(tempfile.mkdtemp())
    times = {"default": [], "all": []}
    try:
        for round_number in range(args.rounds):
            order = [("default", []), ("all", ["--all-pictures"])]
            if round_number % 2:
                order.reverse()
            for name, extra in order:
                folder = fresh_copy(args.folder, work, name)
                times[name].append(timed_run(args.cli, folder, args.width, extra))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    default, every = statistics.median(times["default"]), statistics.median(times["all"])
    print(f"default run: median {default:.3f} s over {args.rounds} rounds "
          f"({', '.join(f'{t:.3f}' for t in times['default'])})")
    print(f"--all-pictures: median {every:.3f} s ({', '.join(f'{t:.3f}' for t in times['all'])})")
    print(f"ratio {every / default:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Runs `dorvanel-cli detect` and `report` over every document of a folder
(the shared corpus by default), one document at a time, and reports crashes,
hangs and the total time. Optionally under a wrapper such as valgrind.

    bench/corpus_inspect.py [--cli build/cli/dorvanel-cli] [--corpus ../shared/corpus]
                            [--wrapper "valgrind --error-exitcode=99 --leak-check=full"]
"""
import argparse
import pathlib
import shlex
import subprocess
import sys
import time


def escape_pattern(name):
    # Pattern characters in a file name stand for themselves inside a set.
    # A comma would split the pattern list; "?" stands in for it.
    return "".join(f"[{c}]" if c in "*?[" else "?" if c == "," else c for c in name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default="build/cli/dorvanel-cli")
    parser.add_argument("--corpus", default="../shared/corpus")
    parser.add_argument("--wrapper", default="")
    parser.add_argument("--timeout", type=float, default=120)
    args = parser.parse_args()

    wrapper = shlex.split(args.wrapper)
    documents = sorted(p for p in pathlib.Path(args.corpus).rglob("*") if p.suffix in (".docx", ".docm", ".dotx"))
    if not documents:
        print(f"no documents under {args.corpus}")
        return 2
    failures = []
    counts = {"detect": {}, "report": {}}
    start = time.monotonic()
    for doc in documents:
        runs = {
            "detect": [args.cli, "detect", "--dir", str(doc.parent), "--types", escape_pattern(doc.name), "--no-subdirs"],
            "report": [args.cli, "report", str(doc)],
        }
        for command, argv in runs.items():
            try:
                done = subprocess.run(wrapper + argv, capture_output=True, timeout=args.timeout)
            except subprocess.TimeoutExpired:
                failures.append(f"{command} {doc}: hang (over {args.timeout} s)")
                continue
            counts[command][done.returncode] = counts[command].get(done.returncode, 0) + 1
            if done.returncode not in (0, 1):
                failures.append(f"{command} {doc}: exit {done.returncode}\n{done.stderr.decode(errors='replace')[-2000:]}")
    elapsed = time.monotonic() - start
    print(f"{len(documents)} documents, {elapsed:.2f} s in all")
    for command, by_code in counts.items():
        print(f"  {command}: " + ", ".join(f"exit {code}: {n}" for code, n in sorted(by_code.items())))
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Measures a default batch run against the durable floor: for each document,
copy it to a temporary name, flush, rename, flush the folder, twice (the
backup and the new package). Rounds alternate floor and run, each on a fresh
copy of the folder; the ratio is reported per round and as the median. Also
reports the run's peak memory, and that of one large document. With --plan,
each round also times `plan` with the same options over a fresh copy, against
the run.

    bench/batch_bench.py [FOLDER ...] [--cli build/cli/dorvanel-cli] [--rounds 5]
                         [--generated 100] [--size-mb 1] [--main-kb 300]
                         [--large-mb 200] [--large-main-mb 5] [--arguments "..."] [--plan]

Each FOLDER is measured as given (its .docx files, subfolders included); a
generated folder of --generated documents is always measured too (0 leaves
it out). Working copies go to $BENCH_DIR or the system's temporary folder.
"""
import argparse
import io
import os
import pathlib
import random
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile


def main_part(kilobytes):
    shape = ('<w:p><w:r><w:t>段落文字</w:t></w:r><w:r><w:pict><v:shape id="_x0000_i1025" type="#_x0000_t75" '
             'style="width:144pt;height:72pt"><v:imagedata r:id="rId4" o:title=""/></v:shape></w:pict></w:r></w:p>')
    count = max(1, kilobytes * 1000 // len(shape.encode()))
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n<w:document><w:body>'
            + shape * count + "</w:body></w:document>").encode()


def make_document(path, total_bytes, main, rng):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", "<Types/>")
        z.writestr("_rels/.rels", "<Relationships/>")
        z.writestr("word/document.xml", main)
        z.writestr("word/styles.xml", "<w:styles/>" * 500)
        remaining = total_bytes - len(buffer.getvalue())
        picture = 0
        while remaining > 0:
            size = min(remaining, 4_000_000)
            picture += 1
            z.writestr(zipfile.ZipInfo(f"word/media/image{picture}.jpeg"), rng.randbytes(size), zipfile.ZIP_STORED)
            remaining -= size
    path.write_bytes(buffer.getvalue())


def make_in_child(folder, count, size_bytes, main_kb, name="doc"):
    """Generates documents in a child process, so that this process stays
    small: a child's peak memory as the kernel reports it includes what its
    parent held when it forked."""
    subprocess.run([sys.executable, __file__, "--make", str(folder), str(count), str(size_bytes), str(main_kb), name],
                   check=True)


def documents_in(folder):
    return sorted(p for p in folder.rglob("*.docx") if p.is_file() and not p.is_symlink())


def flush_folder(folder):
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def copy_durably_into_place(source, temporary, target):
    shutil.copyfile(source, temporary)
    fd = os.open(temporary, os.O_RDWR)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)
    os.rename(temporary, target)
    flush_folder(target.parent)


def durable_floor(folder):
    for document in documents_in(folder):
        copy_durably_into_place(document, document.with_name(document.name + ".bak.temp"),
                                document.with_name(document.name + ".bak"))
        copy_durably_into_place(document, document.with_name(document.name + ".temp"), document)


def run_cli(cli, folder, arguments, command="resize"):
    """Runs one batch; returns its wall time and peak memory (MiB)."""
    started = time.monotonic()
    child = subprocess.Popen([cli, command, "--dir", str(folder), *arguments], stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.monotonic() - started
    # A document of the folder that fails (a damaged one) still counts: the
    # run went through.
    if os.waitstatus_to_exitcode(status) not in (0, 1):
        raise SystemExit(f"the run over {folder} failed (status {status})")
    return elapsed, usage.ru_maxrss / 1024


def fresh_copy(source, work):
    if work.exists():
        shutil.rmtree(work)
    shutil.copytree(source, work, symlinks=True)
    os.sync()


def plan_arguments(arguments):
    """The run's options that `plan` takes too."""
    return [a for a in arguments if a not in ("--no-debug", "--no-force")]


def measure(name, source, work, cli, arguments, rounds, with_plan=False):
    documents = documents_in(source)
    total = sum(p.stat().st_size for p in documents)
    print(f"{name}: {len(documents)} documents, {total / 1e6:.1f} MB")
    ratios, floors, runs, peaks, plans = [], [], [], [], []
    for round_number in range(rounds):
        fresh_copy(source, work)
        started = time.monotonic()
        durable_floor(work)
        floor = time.monotonic() - started
        fresh_copy(source, work)
        run, peak = run_cli(cli, work, arguments)
        floors.append(floor)
        runs.append(run)
        peaks.append(peak)
        ratios.append(run / floor)
        line = (f"  round {round_number + 1}: floor {floor:6.3f} s   run {run:6.3f} s   ratio {run / floor:5.2f}"
                f"   peak {peak:6.1f} MiB")
        if with_plan:
            fresh_copy(source, work)
            planned, _ = run_cli(cli, work, plan_arguments(arguments), "plan")
            plans.append(planned / run)
            line += f"   plan {planned:6.3f} s ({planned / run:4.2f} of the run)"
        print(line)
    summary = (f"  median: floor {statistics.median(floors):6.3f} s   run {statistics.median(runs):6.3f} s"
               f"   ratio {statistics.median(ratios):5.2f}   peak {max(peaks):6.1f} MiB")
    if plans:
        summary += f"   plan {statistics.median(plans):4.2f} of the run"
    print(summary)
    shutil.rmtree(work)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--make":
        folder, count, size_bytes, main_kb, name = sys.argv[2:7]
        rng = random.Random(1)
        main = main_part(int(main_kb))
        for i in range(int(count)):
            make_document(pathlib.Path(folder) / f"{name}{i:03d}.docx", int(size_bytes), main, rng)
        return 0

    parser = argparse.ArgumentParser()
    parser.add_argument("folders", nargs="*", type=pathlib.Path)
    parser.add_argument("--cli", default="build/cli/dorvanel-cli")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--generated", type=int, default=100, help="documents in the generated folder")
    parser.add_argument("--size-mb", type=float, default=1)
    parser.add_argument("--main-kb", type=int, default=300)
    parser.add_argument("--large-mb", type=int, default=200)
    parser.add_argument("--large-main-mb", type=int, default=5)
    parser.add_argument("--arguments", default="--width 10 --no-debug", help="the run's options besides --dir")
    parser.add_argument("--plan", action="store_true", help="also time plan against the run")
    args = parser.parse_args()
    cli = str(pathlib.Path(args.cli).resolve())
    arguments = shlex.split(args.arguments)

    with tempfile.TemporaryDirectory(prefix="dorvanel_bench_", dir=os.environ.get("BENCH_DIR")) as temp:
        temp = pathlib.Path(temp)
        for number, folder in enumerate(args.folders):
            measure(str(folder), folder.resolve(), temp / f"work{number}", cli, arguments, args.rounds, args.plan)
        if args.generated > 0:
            generated = temp / "generated"
            generated.mkdir()
            make_in_child(generated, args.generated, int(args.size_mb * 1_000_000), args.main_kb)
            measure(f"generated ({args.main_kb} kB main part, {args.size_mb:g} MB each)", generated,
                    temp / "work_generated", cli, arguments, args.rounds, args.plan)
            shutil.rmtree(generated)
        if args.large_mb > 0:
            large = temp / "large"
            large.mkdir()
            make_in_child(large, 1, args.large_mb * 1_000_000, args.large_main_mb * 1000, "large")
            elapsed, peak = run_cli(cli, large, arguments)
            print(f"one {args.large_mb} MB document with a {args.large_main_mb} MB main part: {elapsed:.2f} s, "
                  f"peak memory {peak:.1f} MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())

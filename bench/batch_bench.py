#!/usr/bin/env python3
"""Measures batch runs against two floors of the disk's durable work. The
copy floor: for each document, copy it to a temporary name, flush, rename,
flush the folder, twice (the backup and the new package). The linked floor:
the same with the backup made as a second name of the document's file
(flushed, linked, renamed, the folder flushed), as the program does where
the file system makes links. Rounds alternate the floors and the runs, each
on a fresh copy of the folder; ratios are reported per round and as
medians. The runs: a default run, and with --all-pictures and
--copy-backups also an all-pictures run and a default run whose backups are
copies (DORVANEL_BACKUP_BY_COPY, as on a file system without links). Also
reports the runs' peak memory, and that of one large document. With --plan,
each round also times `plan` with the same options over a fresh copy,
against the default run.

    bench/batch_bench.py [FOLDER ...] [--cli build/cli/dorvanel-cli] [--rounds 5]
                         [--generated 100] [--size-mb 1] [--main-kb 300]
                         [--large-mb 200] [--large-main-mb 5] [--arguments "..."]
                         [--all-pictures] [--copy-backups] [--plan]

Each FOLDER is measured as given (its .docx files, subfolders included; the
copies are made writable); a generated folder of --generated documents is
always measured too (0 leaves it out). Working copies go to $BENCH_DIR or
the system's temporary folder.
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


def link_durably_into_place(source, temporary, target):
    fd = os.open(source, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)
    os.link(source, temporary)
    os.rename(temporary, target)
    flush_folder(target.parent)


def linked_floor(folder):
    for document in documents_in(folder):
        link_durably_into_place(document, document.with_name(document.name + ".bak.temp"),
                                document.with_name(document.name + ".bak"))
        copy_durably_into_place(document, document.with_name(document.name + ".temp"), document)


def makes_links(folder):
    probe = folder / "link-probe"
    probe.write_bytes(b"")
    try:
        os.link(probe, folder / "link-probe.link")
        os.unlink(folder / "link-probe.link")
        return True
    except OSError:
        return False
    finally:
        probe.unlink()


def run_cli(cli, folder, arguments, command="resize", env=None):
    """Runs one batch; returns its wall time and peak memory (MiB)."""
    started = time.monotonic()
    child = subprocess.Popen([cli, command, "--dir", str(folder), *arguments], stdout=subprocess.DEVNULL, env=env)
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
    # A copy of a read-only folder (a shared corpus) is made writable: a
    # read-only document is refused, and would cost neither floor nor run.
    for root, _, files in os.walk(work):
        for name in files:
            path = os.path.join(root, name)
            if not os.path.islink(path):
                os.chmod(path, os.stat(path).st_mode | 0o200)
    os.sync()


def plan_arguments(arguments):
    """The run's options that `plan` takes too."""
    return [a for a in arguments if a not in ("--no-debug", "--no-force")]


def runs_of(arguments, all_pictures, copy_backups):
    """The runs to time: a label, the options and the environment."""
    linking = {k: v for k, v in os.environ.items() if k != "DORVANEL_BACKUP_BY_COPY"}
    runs = [("default run", arguments, linking)]
    if all_pictures:
        runs.append(("--all-pictures", [*arguments, "--all-pictures"], linking))
    if copy_backups:
        runs.append(("default, copied backups", arguments, {**linking, "DORVANEL_BACKUP_BY_COPY": "1"}))
    return runs


def measure(name, source, work, cli, runs, rounds, with_plan=False):
    documents = documents_in(source)
    total = sum(p.stat().st_size for p in documents)
    print(f"{name}: {len(documents)} documents, {total / 1e6:.1f} MB")
    floors = {"copy floor": durable_floor, "linked floor": linked_floor}
    if not makes_links(work.parent):
        print("  (no links on this file system: no linked floor)")
        del floors["linked floor"]
    times = {label: [] for label in [*floors, *(run[0] for run in runs)]}
    ratios = {(run[0], floor): [] for run in runs for floor in floors}
    peaks, plans = [], []
    for round_number in range(rounds):
        steps = [(label, floor) for label, floor in floors.items()] + [(run[0], run) for run in runs]
        # Each in its turn first: what the disk still does after a step
        # weighs on every step alike.
        shift = round_number % len(steps)
        for label, step in steps[shift:] + steps[:shift]:
            fresh_copy(source, work)
            if callable(step):
                started = time.monotonic()
                step(work)
                times[label].append(time.monotonic() - started)
            else:
                elapsed, peak = run_cli(cli, work, step[1], env=step[2])
                times[label].append(elapsed)
                peaks.append(peak)
        line = f"  round {round_number + 1}: " + "   ".join(f"{label} {times[label][-1]:6.3f} s" for label in times)
        for run in runs:
            for floor in floors:
                ratios[(run[0], floor)].append(times[run[0]][-1] / times[floor][-1])
        if with_plan:
            fresh_copy(source, work)
            planned, _ = run_cli(cli, work, plan_arguments(runs[0][1]), "plan")
            plans.append(planned / times[runs[0][0]][-1])
            line += f"   plan {planned:6.3f} s ({plans[-1]:4.2f} of the default run)"
        print(line)
    print("  medians: " + "   ".join(f"{label} {statistics.median(values):6.3f} s" for label, values in times.items()) +
          f"   peak {max(peaks):6.1f} MiB")
    for run in runs:
        print(f"  {run[0]}: " +
              "   ".join(f"{statistics.median(ratios[(run[0], floor)]):5.2f} x the {floor}" for floor in floors) +
              " (median of the rounds' ratios)")
    if plans:
        print(f"  plan: {statistics.median(plans):4.2f} of the default run")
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
    parser.add_argument("--all-pictures", action="store_true", help="also time the run with --all-pictures")
    parser.add_argument("--copy-backups", action="store_true", help="also time the run with backups by copy")
    parser.add_argument("--plan", action="store_true", help="also time plan against the run")
    args = parser.parse_args()
    cli = str(pathlib.Path(args.cli).resolve())
    arguments = shlex.split(args.arguments)
    runs = runs_of(arguments, args.all_pictures, args.copy_backups)

    with tempfile.TemporaryDirectory(prefix="dorvanel_bench_", dir=os.environ.get("BENCH_DIR")) as temp:
        temp = pathlib.Path(temp)
        for number, folder in enumerate(args.folders):
            measure(str(folder), folder.resolve(), temp / f"work{number}", cli, runs, args.rounds, args.plan)
        if args.generated > 0:
            generated = temp / "generated"
            generated.mkdir()
            make_in_child(generated, args.generated, int(args.size_mb * 1_000_000), args.main_kb)
            measure(f"generated ({args.main_kb} kB main part, {args.size_mb:g} MB each)", generated,
                    temp / "work_generated", cli, runs, args.rounds, args.plan)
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

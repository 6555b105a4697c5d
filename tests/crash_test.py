#!/usr/bin/env python3
"""Kills `dorvanel-cli resize` with SIGKILL at random moments during a batch
and checks, after every kill, that no document was lost or damaged: each is
a complete package holding either its old content or the resized one, and
each backup is a copy of a version the document really had.

    tests/crash_test.py --cli build/cli/dorvanel-cli [--kills 20] [--documents 30] [--seed N]
"""
import argparse
import hashlib
import io
import os
import pathlib
import random
import subprocess
import sys
import tempfile
import time
import zipfile

MAIN = "word/document.xml"
OLD_STYLE = "width:144pt;height:72pt"
NEW_STYLE = "width:72.0pt;height:36.0pt"


def main_part(number, style):
    shapes = "".join(
        f'<w:p><w:r><w:pict><v:shape id="s{number}_{k}" style="{style}"><v:imagedata r:id="rId{k}"/>'
        f"</v:shape></w:pict></w:r></w:p>" for k in range(200))
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
            f"<w:document><w:body>{shapes}</w:body></w:document>").encode()


def make_document(path, number, rng):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", "<Types/>")
        z.writestr("_rels/.rels", "<Relationships/>")
        z.writestr(MAIN, main_part(number, OLD_STYLE))
        # Pictures do not compress: stored random bytes, as large as real photos.
        z.writestr(zipfile.ZipInfo("word/media/image1.jpeg"), rng.randbytes(1_500_000), zipfile.ZIP_STORED)
        z.writestr("word/styles.xml", "<w:styles/>" * 2000)
    path.write_bytes(buffer.getvalue())


def contents(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        if z.testzip() is not None:
            raise ValueError("an entry fails its CRC")
        return {info.filename: z.read(info) for info in z.infolist()}


def check(folder, originals, versions):
    problems = []
    for name, original in originals.items():
        path = folder / name
        if not path.exists():
            problems.append(f"{name}: missing")
            continue
        data = path.read_bytes()
        try:
            now = contents(data)
        except Exception as e:  # noqa: BLE001
            problems.append(f"{name}: not a complete package ({e})")
            continue
        old = contents(original)
        expected_new = dict(old)
        expected_new[MAIN] = old[MAIN].replace(OLD_STYLE.encode(), NEW_STYLE.encode())
        if now == old:
            if data != original:
                problems.append(f"{name}: old content but other bytes")
        elif now != expected_new:
            problems.append(f"{name}: neither the old nor the resized document")
        versions[name].add(hashlib.sha256(data).hexdigest())
        backup = folder / (name + ".bak")
        if backup.exists() and hashlib.sha256(backup.read_bytes()).hexdigest() not in versions[name]:
            problems.append(f"{name}.bak: not a version the document had")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--kills", type=int, default=20)
    parser.add_argument("--documents", type=int, default=30)
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else int.from_bytes(os.urandom(4), "little")
    rng = random.Random(seed)
    print(f"seed {seed}")

    with tempfile.TemporaryDirectory(prefix="dorvanel_crash_") as temp:
        folder = pathlib.Path(temp)
        originals, versions = {}, {}
        for i in range(args.documents):
            name = f"doc{i:02d}.docx"
            make_document(folder / name, i, rng)
            originals[name] = (folder / name).read_bytes()
            versions[name] = {hashlib.sha256(originals[name]).hexdigest()}
        command = [args.cli, "resize", "--dir", temp, "--width", "72", "--unit", "pt"]

        # One uninterrupted run tells how long a batch takes.
        started = time.monotonic()
        subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
        duration = time.monotonic() - started
        problems = check(folder, originals, versions)
        print(f"full run: {duration:.2f} s")

        for kill in range(args.kills):
            delay = rng.uniform(0, duration)
            process = subprocess.Popen(command, stdout=subprocess.DEVNULL)
            time.sleep(delay)
            finished_first = process.poll() is not None
            process.kill()
            process.wait()
            found = check(folder, originals, versions)
            leftovers = sorted(p.name for p in folder.iterdir() if not p.name.endswith((".docx", ".docx.bak")))
            print(f"kill {kill + 1:2d} after {delay:.3f} s{' (already done)' if finished_first else ''}: "
                  f"{'ok' if not found else 'PROBLEMS'}; temporary files left by the kill: {len(leftovers)}")
            problems += found
            # What a kill leaves behind is its temporary files only; clear
            # them so the next kill is judged on its own.
            for leftover in leftovers:
                (folder / leftover).unlink()

    for problem in problems:
        print("FAIL", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

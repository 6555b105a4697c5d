#!/usr/bin/env python3
"""Times `dorvanel-cli resize` on a folder of generated documents against
the floor of copying the same files twice (the backup plus the new package),
and measures the peak memory of rewriting one large document.

    bench/batch_bench.py [--cli build/cli/dorvanel-cli] [--documents 200] [--size-mb 2]
                         [--large-mb 200] [--large-main-mb 5]
"""
import argparse
import io
import os
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile


def main_part(megabytes):
    shape = ('<w:p><w:r><w:t>段落文字</w:t></w:r><w:r><w:pict><v:shape id="_x0000_i1025" type="#_x0000_t75" '
             'style="width:144pt;height:72pt"><v:imagedata r:id="rId4" o:title=""/></v:shape></w:pict></w:r></w:p>')
    count = max(1, megabytes * 1_000_000 // len(shape.encode()))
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


def copy_durably(source, target):
    shutil.copyfile(source, target)
    with open(target, "rb+") as f:
        os.fsync(f.fileno())


def drop_caches_if_possible():
    os.sync()


def time_it(action):
    drop_caches_if_possible()
    started = time.monotonic()
    action()
    return time.monotonic() - started


def make_in_child(folder, count, size_bytes, main_mb, name="doc"):
    """Generates the documents in a child process, so that this process stays
    small: a child's peak memory as the kernel reports it includes what its
    parent held when it forked."""
    subprocess.run([sys.executable, __file__, "--make", str(folder), str(count), str(size_bytes), str(main_mb), name],
                   check=True)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--make":
        folder, count, size_bytes, main_mb, name = sys.argv[2:7]
        rng = random.Random(1)
        main = main_part(int(main_mb))
        for i in range(int(count)):
            make_document(pathlib.Path(folder) / f"{name}{i:03d}.docx", int(size_bytes), main, rng)
        return 0

    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default="build/cli/dorvanel-cli")
    parser.add_argument("--documents", type=int, default=200)
    parser.add_argument("--size-mb", type=float, default=2)
    parser.add_argument("--large-mb", type=int, default=200)
    parser.add_argument("--large-main-mb", type=int, default=5)
    args = parser.parse_args()
    cli = str(pathlib.Path(args.cli).resolve())

    with tempfile.TemporaryDirectory(prefix="dorvanel_bench_", dir=os.environ.get("BENCH_DIR")) as temp:
        folder = pathlib.Path(temp) / "docs"
        copies = pathlib.Path(temp) / "copies"
        folder.mkdir()
        copies.mkdir()
        make_in_child(folder, args.documents, int(args.size_mb * 1_000_000), 0)
        total = sum(p.stat().st_size for p in folder.iterdir())

        def copy_twice(durable):
            copy = copy_durably if durable else shutil.copyfile
            for p in sorted(folder.iterdir()):
                copy(p, copies / (p.name + ".bak"))
                copy(p, copies / (p.name + ".new"))

        plain = time_it(lambda: copy_twice(False))
        shutil.rmtree(copies)
        copies.mkdir()
        durable = time_it(lambda: copy_twice(True))
        shutil.rmtree(copies)
        batch = time_it(lambda: subprocess.run([cli, "resize", "--dir", str(folder), "--width", "10", "--no-debug"],
                                               stdout=subprocess.DEVNULL, check=True))
        print(f"batch of {args.documents} documents, {total / 1e6:.0f} MB in all:")
        print(f"  dorvanel-cli resize:            {batch:6.2f} s")
        print(f"  copying every file twice:       {plain:6.2f} s  (ratio {batch / plain:.2f})")
        print(f"  the same with fsync per copy:   {durable:6.2f} s  (ratio {batch / durable:.2f})")

        for p in folder.iterdir():
            p.unlink()
        make_in_child(folder, 1, args.large_mb * 1_000_000, args.large_main_mb, "large")
        large = folder / "large000.docx"
        drop_caches_if_possible()
        started = time.monotonic()
        child = subprocess.Popen([cli, "resize", "--dir", str(folder), "--width", "10", "--no-debug"],
                                 stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        large_time = time.monotonic() - started
        if status != 0:
            print("the large document's run failed")
            return 1
        print(f"one {large.stat().st_size / 1e6:.0f} MB document with a {args.large_main_mb} MB main part: "
              f"{large_time:.2f} s, peak memory {usage.ru_maxrss / 1024:.1f} MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())

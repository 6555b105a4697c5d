#!/usr/bin/env python3
"""Kills `dorvanel-cli resize` with SIGKILL at random moments during a batch
and checks, after every kill, that no document was lost or damaged: each is
a complete package holding either its original content or the resized one,
the original survives in a backup, and nothing is left behind but
the run's own temporary files, which the next run removes. Every other kill
takes backups by copy (DORVANEL_BACKUP_BY_COPY), as on a file system without
links. Then cuts runs short at chosen steps of one document, with
crash_point_cli: after its backup's link (or copy) is made and before it is
renamed, and after that rename and before the document is replaced; the
next run must back up and replace that document as usual. Then interrupts
runs with SIGINT and SIGTERM: those end with status 130 (or 0 when the run
was already done) and leave no temporary file at all. Every round starts
again from the originals.

    tests/crash_test.py --cli build/cli/dorvanel-cli [--crash-point-cli build/tests/crash_point_cli]
                        [--kills 20] [--interrupts 10] [--documents 30] [--seed N]
"""
import argparse
import io
import os
import pathlib
import random
import re
import signal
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


def check(folder, originals):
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
        resized = dict(old)
        resized[MAIN] = old[MAIN].replace(OLD_STYLE.encode(), NEW_STYLE.encode())
        if now == old:
            if data != original:
                problems.append(f"{name}: original content but other bytes")
        elif now != resized:
            problems.append(f"{name}: neither the original nor the resized document")
        # A later run backs up the resized document: the original then
        # survives as the first backup, "x.docx.orig.bak".
        backup = folder / (name + ".bak")
        first = folder / (name + ".orig.bak")
        if first.exists() and first.read_bytes() != original:
            problems.append(f"{name}.orig.bak: not a copy of the original")
        if backup.exists() and backup.read_bytes() != original:
            try:
                backed_up = contents(backup.read_bytes())
            except Exception:  # noqa: BLE001
                backed_up = None
            if backed_up != resized:
                problems.append(f"{name}.bak: neither the original nor the resized document")
            elif not first.exists():
                problems.append(f"{name}: the original is in no backup")
    return problems


def leftovers(folder, originals):
    """Files other than the documents and their backups: a kill may leave the
    run's temporary package ("x.docx.temp") or backup ("x.docx.bak.temp")."""
    allowed = re.compile(r"^(.*\.docx)\.(temp|bak\.temp)$")
    found, strange = [], []
    for path in folder.iterdir():
        if path.name in originals or (path.name.endswith(".bak") and path.name[:-4] in originals):
            continue
        if path.name.endswith(".orig.bak") and path.name[:-9] in originals:
            continue
        match = allowed.match(path.name)
        (found if match and match.group(1) in originals else strange).append(path)
    return found, strange


def restore(folder, originals):
    for path in folder.iterdir():
        path.unlink()
    for name, data in originals.items():
        (folder / name).write_bytes(data)


def environment(by_copy):
    env = dict(os.environ)
    env.pop("DORVANEL_BACKUP_BY_COPY", None)
    if by_copy:
        env["DORVANEL_BACKUP_BY_COPY"] = "1"
    return env


def cut_at_steps(crash_point_cli, command, folder, originals, rng):
    """Kills runs just before one document's backup is renamed into place
    (its link or copy made) and just before the document is replaced (its
    backup in place), with links and with copies. In the first window a
    linked backup's temporary name is a second name of the document, in the
    second its backup is, and so are the backups linked ahead for the
    documents after it: the next run must take none of them for a
    stranger's file, and must back the documents up and replace them as
    usual. A document without a backup has its backup linked ahead, under
    its final name, so the first window is met where an earlier run left
    backups (of the same content, as a run followed by a restore does)."""
    problems = []
    # A file system without links (FAT) backs up by copying either way.
    probe = folder / "probe"
    probe.write_bytes(b"")
    try:
        os.link(probe, folder / "probe.link")
        links = True
    except OSError:
        links = False
    for path in (probe, folder / "probe.link"):
        if path.exists():
            path.unlink()
    for step, temporary in (("before the backup's rename", ".bak.temp"), ("before the replacement", ".temp")):
        for by_copy in (False, True):
            restore(folder, originals)
            if temporary == ".bak.temp":
                for backed_up, data in originals.items():
                    (folder / (backed_up + ".bak")).write_bytes(data)
            name = rng.choice(sorted(originals))
            cut = subprocess.run([crash_point_cli, name + temporary, *command[1:]], stdout=subprocess.DEVNULL,
                                 env=environment(by_copy), check=False)
            found = []
            if cut.returncode != -signal.SIGKILL:
                found.append(f"the run was not cut short (status {cut.returncode})")
            found += check(folder, originals)
            found += [f"unexpected file {p.name}" for p in leftovers(folder, originals)[1]]
            # What the cut left: the document's file under a second name
            # when the backup is a link, a copy of it otherwise.
            document = folder / name
            second = folder / (name + (".bak.temp" if temporary == ".bak.temp" else ".bak"))
            linked = links and not by_copy
            if not second.exists() or os.path.samefile(document, second) != linked:
                found.append(f"{second.name}: not {'a second name' if linked else 'a copy'} of the document")
            after = subprocess.run(command, stdout=subprocess.DEVNULL, check=False)
            if after.returncode != 0:
                found.append(f"the next run: exit status {after.returncode}")
            found += check(folder, originals)
            remaining, strange = leftovers(folder, originals)
            found += [f"left after the next run: {p.name}" for p in remaining + strange]
            backup = folder / (name + ".bak")
            if document.read_bytes() == originals[name]:
                found.append(f"{name}: not resized by the next run")
            if not backup.exists() or backup.read_bytes() != originals[name] or backup.stat().st_nlink != 1:
                found.append(f"{backup.name}: not the original alone")
            if (folder / (name + ".orig.bak")).exists():
                found.append(f"{name}.orig.bak: made, though the backup held the original")
            print(f"cut {name} {step}{' (copies)' if by_copy else ''}: {'ok' if not found else 'PROBLEMS'}")
            problems += [f"cut {name} {step}: {p}" for p in found]
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--crash-point-cli", help="cuts runs short at chosen steps when given")
    parser.add_argument("--kills", type=int, default=20)
    parser.add_argument("--interrupts", type=int, default=10)
    parser.add_argument("--documents", type=int, default=30)
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else int.from_bytes(os.urandom(4), "little")
    rng = random.Random(seed)
    print(f"seed {seed}")

    with tempfile.TemporaryDirectory(prefix="dorvanel_crash_") as temp:
        folder = pathlib.Path(temp)
        originals = {}
        for i in range(args.documents):
            name = f"doc{i:02d}.docx"
            make_document(folder / name, i, rng)
            originals[name] = (folder / name).read_bytes()
        command = [args.cli, "resize", "--dir", temp, "--width", "72", "--unit", "pt"]

        # One uninterrupted run tells how long a batch takes, with backups
        # by link and by copy.
        durations = {}
        problems = []
        for by_copy in (True, False):
            restore(folder, originals)
            started = time.monotonic()
            subprocess.run(command, stdout=subprocess.DEVNULL, check=True, env=environment(by_copy))
            durations[by_copy] = time.monotonic() - started
            problems += check(folder, originals)
            print(f"full run{' (copies)' if by_copy else ''}: {durations[by_copy]:.2f} s")
        duration = durations[False]

        for kill in range(args.kills):
            restore(folder, originals)
            by_copy = kill % 2 == 1
            delay = rng.uniform(0, durations[by_copy])
            process = subprocess.Popen(command, stdout=subprocess.DEVNULL, env=environment(by_copy))
            time.sleep(delay)
            finished_first = process.poll() is not None
            process.kill()
            process.wait()
            found = check(folder, originals)
            temporary, strange = leftovers(folder, originals)
            found += [f"unexpected file {p.name}" for p in strange]
            resized = sum(1 for n in originals if (folder / n).read_bytes() != originals[n])
            print(f"kill {kill + 1:2d}{' (copies)' if by_copy else ''} after {delay:.3f} s"
                  f"{' (already done)' if finished_first else ''}: "
                  f"{resized:2d} of {len(originals)} resized, {'ok' if not found else 'PROBLEMS'}; "
                  f"temporary files left by the kill: {len(temporary)}")
            problems += found
            if temporary:
                # The next run holds each document's lock and clears what
                # the killed run left.
                subprocess.run(command, stdout=subprocess.DEVNULL, check=False)
                remaining, strange = leftovers(folder, originals)
                problems += [f"left after the next run: {p.name}" for p in remaining + strange]

        if args.crash_point_cli:
            problems += cut_at_steps(args.crash_point_cli, command, folder, originals, rng)

        for interrupt in range(args.interrupts):
            restore(folder, originals)
            delay = rng.uniform(0, duration)
            which = signal.SIGINT if interrupt % 2 == 0 else signal.SIGTERM
            process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            time.sleep(delay)
            finished_first = process.poll() is not None
            process.send_signal(which)
            out, err = process.communicate()
            out, err = out.decode(), err.decode()
            found = check(folder, originals)
            temporary, strange = leftovers(folder, originals)
            found += [f"left by an interrupted run: {p.name}" for p in temporary + strange]
            # Once the batch has begun, a signal asks it to stop: status 130.
            # Before it begins, or after it has ended, the signal ends the
            # program as it would any other.
            began = "开始处理" in out
            ended = "处理完成" in out
            if finished_first:
                expected = {0}
            elif ended and process.returncode == 0:
                # Ended just as the signal was sent: it found the program
                # already gone.
                expected = {0}
            elif process.returncode == -which:
                expected = {-which} if (not began or ended) else set()
            else:
                expected = {130}
            if process.returncode not in expected:
                found.append(f"{which.name}: exit status {process.returncode} (began {began}, ended {ended})")
            if process.returncode == 130 and err != "已中断\n":
                found.append(f"{which.name}: standard error {err!r}")
            print(f"{which.name} after {delay:.3f} s: exit {process.returncode}, "
                  f"{'ok' if not found else 'PROBLEMS'}")
            problems += found

    for problem in problems:
        print("FAIL", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Checks every document that a run rewrote (those with a ".bak" beside them)
against its backup: the package tests clean, every entry but the main part
is stored byte for byte as before (compressed data, method, time, order),
the main part is valid UTF-8, and the headers carry no ZIP64 record and no
data-descriptor flag the source did not need.

    bench/verify_rewritten.py FOLDER
"""
import argparse
import pathlib
import struct
import sys
import zipfile

MAIN = "word/document.xml"


def raw_entries(path):
    """(name, method, date_time, compressed bytes, local flags, local extra ids) per entry."""
    data = path.read_bytes()
    entries = []
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            off = info.header_offset
            (sig, _ver, flags, method, _t, _d, _crc, _cs, _us, nlen, xlen) = struct.unpack(
                "<IHHHHHIIIHH", data[off:off + 30])
            assert sig == 0x04034B50, f"bad local header for {info.filename}"
            extra = data[off + 30 + nlen: off + 30 + nlen + xlen]
            ids, i = [], 0
            while i + 4 <= len(extra):
                hid, hlen = struct.unpack("<HH", extra[i:i + 4])
                ids.append(hid)
                i += 4 + hlen
            start = off + 30 + nlen + xlen
            entries.append((info.filename, info.compress_type, info.date_time,
                            data[start:start + info.compress_size], flags, ids, info))
    return entries


def check(document, backup):
    problems = []
    with zipfile.ZipFile(document) as z:
        bad = z.testzip()
        if bad:
            problems.append(f"entry {bad} fails its CRC")
        try:
            z.read(MAIN).decode("utf-8")
        except Exception as e:  # noqa: BLE001
            problems.append(f"main part: {e}")
    new = raw_entries(document)
    old = raw_entries(backup)
    # A name stored twice is kept once, with the later content.
    last = {}
    for index, entry in enumerate(old):
        last[entry[0]] = index
    expected = [e for i, e in enumerate(old) if last[e[0]] == i]
    if [e[0] for e in new] != [e[0] for e in expected]:
        problems.append("entry names or order differ")
    for n, o in zip(new, expected):
        name = n[0]
        if 0x0001 in n[5]:
            problems.append(f"{name}: ZIP64 extra field")
        if n[4] & 0x0008:
            problems.append(f"{name}: data-descriptor flag")
        if name == MAIN:
            continue
        if n[1] != o[1] or n[2] != o[2] or n[3] != o[3]:
            problems.append(f"{name}: stored differently")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    folder = pathlib.Path(parser.parse_args().folder)
    backups = sorted(folder.rglob("*.bak"))
    failed = 0
    for backup in backups:
        document = backup.with_name(backup.name[:-4])
        problems = check(document, backup)
        if problems:
            failed += 1
            print(f"FAIL {document}: " + "; ".join(problems))
    print(f"{len(backups)} rewritten documents checked, {failed} with problems")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Writes the text parts of every package of a folder (main parts, headers,
footers, notes) into one file each, as seeds for the style rewrite fuzzer.

    fuzz/extract_main_parts.py PACKAGES_FOLDER OUTPUT_FOLDER
"""
import pathlib
import sys
import zipfile


def main():
    source, output = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    output.mkdir(parents=True, exist_ok=True)
    written = 0
    if source.is_dir():
        for package in sorted(source.rglob("*.doc[xm]")):
            try:
                with zipfile.ZipFile(package) as z:
                    for name in z.namelist():
                        if name.startswith("word/") and name.endswith(".xml") and "/_rels/" not in name:
                            # The first byte picks the fuzzer's target size.
                            (output / f"{written:04d}.xml").write_bytes(bytes([written % 256]) + z.read(name))
                            written += 1
            except (zipfile.BadZipFile, OSError, RuntimeError, ValueError, NotImplementedError):
                continue
    print(f"{written} parts written to {output}")


if __name__ == "__main__":
    main()

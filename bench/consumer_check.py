#!/usr/bin/env python3
"""Compares every document that a run rewrote (those with a ".bak" beside
them) with its backup, in the markup and as a real consumer draws it.

Markup: the text of every w:t element and all character data of the main
part must be the same; every style attribute that had both a width and a
height must keep its height/width ratio (lengths compared in points).

Consumer: LibreOffice converts the backup and the document to flat ODT; the
drawn objects (every element of the body with svg:width and svg:height) are
paired in document order, and each one's height/width ratio must stay
within the tolerance. Sizes outside 0.1 cm to 30 cm after the run are
listed, as is any object whose ratio changed, so that a reader can judge
them. Needs libreoffice-writer-nogui (not installed by scripts/setup).

    bench/consumer_check.py FOLDER [--tolerance 0.01] [--no-libreoffice]

Exits 1 when a document's text changed or a ratio moved beyond the
tolerance where the original style had both lengths.
"""
import argparse
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

MAIN = "word/document.xml"
W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
SVG = "{urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0}"
DRAW = "{urn:oasis:names:tc:opendocument:xmlns:drawing:1.0}"
OFFICE = "{urn:oasis:names:tc:opendocument:xmlns:office:1.0}"
TEXT = "{urn:oasis:names:tc:opendocument:xmlns:text:1.0}"
POINTS = {"pt": 1.0, "px": 0.75, "in": 72.0, "cm": 72 / 2.54, "mm": 72 / 25.4, "pc": 12.0}
LENGTH = re.compile(r"^\s*([0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)\s*(pt|px|in|cm|mm|pc)\s*$")


def main_part(path):
    with zipfile.ZipFile(path) as package:
        return package.read(MAIN).decode("utf-8", errors="replace")


def texts(xml):
    """The w:t texts and all character data, or None when the part does not parse."""
    try:
        root = ET.fromstring(xml.encode("utf-8"))
    except ET.ParseError:
        return None
    return [t.text or "" for t in root.iter(W + "t")], "".join(root.itertext())


def style_size(value):
    """(width, height) in points from a style's own width and height properties."""
    found = {}
    for declaration in value.split(";"):
        name, _, length = declaration.partition(":")
        name = name.strip()
        if name in ("width", "height") and name not in found:
            match = LENGTH.match(length)
            if match:
                found[name] = float(match.group(1)) * POINTS[match.group(2)]
    return found.get("width"), found.get("height")


def ratio_change(before, after):
    (w0, h0), (w1, h1) = before, after
    if not all(v and v > 0 for v in (w0, h0, w1, h1)):
        return None
    return (h1 / w1) / (h0 / w0) - 1


def markup_problems(document, backup, tolerance, report):
    problems = []
    old, new = main_part(backup), main_part(document)
    old_texts, new_texts = texts(old), texts(new)
    if old_texts is None or new_texts is None:
        report["unparsed"] += 1
    else:
        if old_texts[0] != new_texts[0]:
            problems.append("w:t text changed")
        if old_texts[1] != new_texts[1]:
            problems.append("character data changed")
    old_styles = re.findall(r'style="([^"]*)"', old)
    new_styles = re.findall(r'style="([^"]*)"', new)
    if len(old_styles) != len(new_styles):
        problems.append("number of style attributes changed")
        return problems
    for before, after in zip(old_styles, new_styles):
        change = ratio_change(style_size(before), style_size(after))
        if change is None:
            continue
        report["styles"] += 1
        report["largest_style_change"] = max(report["largest_style_change"], abs(change))
        if abs(change) > tolerance:
            problems.append(f"style ratio {change:+.1%}: {before!r} -> {after!r}")
    return problems


def extent_problems(document, backup, tolerance, report):
    """Every wp:extent of every part keeps its cy/cx ratio; the text stays."""
    problems = []
    with zipfile.ZipFile(backup) as old_package, zipfile.ZipFile(document) as new_package:
        for name in old_package.namelist():
            if not name.endswith(".xml") or name not in new_package.namelist():
                continue
            old = old_package.read(name).decode("utf-8", errors="replace")
            new = new_package.read(name).decode("utf-8", errors="replace")
            if old == new:
                continue
            old_texts, new_texts = texts(old), texts(new)
            if old_texts is not None and new_texts is not None and old_texts != new_texts:
                problems.append(f"{name}: text changed")
            extent = re.compile(r'<wp:extent\s+cx="(\d+)"\s+cy="(\d+)"')
            for before, after in zip(extent.findall(old), extent.findall(new)):
                report["extents"] += 1
                change = ratio_change(tuple(map(float, before)), tuple(map(float, after)))
                if change is not None and abs(change) > tolerance:
                    problems.append(f"{name}: extent {before} -> {after} ({change:+.1%})")
    return problems


def length_cm(text):
    match = LENGTH.match(text or "")
    if not match:
        return None
    return float(match.group(1)) * POINTS[match.group(2)] * 2.54 / 72


def is_picture(element):
    """A frame that shows an image and is no embedded object's preview."""
    children = [child.tag for child in element]
    return element.tag == DRAW + "frame" and DRAW + "image" in children and DRAW + "object" not in children \
        and DRAW + "object-ole" not in children


def drawn_objects(flat_odt):
    """(element, name, width cm, height cm, picture?) of every sized object of the body and of the
    headers and footers, in order, and the text."""
    root = ET.parse(flat_odt).getroot()
    body = root.find(OFFICE + "body")
    objects = []

    def walk(element, in_comment):
        width, height = length_cm(element.get(SVG + "width")), length_cm(element.get(SVG + "height"))
        if width is not None or height is not None:
            objects.append((element.tag.split("}")[1], element.get(DRAW + "name", ""), width, height,
                            is_picture(element), in_comment))
        for child in element:
            walk(child, in_comment or child.tag == OFFICE + "annotation")

    for container in (root.find(OFFICE + "master-styles"), body):
        if container is not None:
            walk(container, False)
    # Embedded objects carry settings with ids that change at each load.
    for parent in list(body.iter()):
        for child in list(parent):
            if child.tag == OFFICE + "settings":
                parent.remove(child)
    paragraphs = ["".join(p.itertext()) for p in body.iter() if p.tag in (TEXT + "p", TEXT + "h")]
    return objects, "\n".join(paragraphs)


def convert(files, out):
    subprocess.run(["soffice", "--headless", "--convert-to", "fodt", "--outdir", str(out)] + [str(f) for f in files],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False, timeout=3600)


def check_all_pictures(document, before, after, target_cm, tolerance, report, found):
    """Every picture at the target width with its proportions; every other object as it was."""
    what = f"{after[0]} {after[1]!r} {before[2]}x{before[3]} cm -> {after[2]}x{after[3]} cm"
    if before[5]:
        # Comments are no part the run resizes: their pictures keep their size.
        report["in_comments"] += 1
        if before[2:4] != after[2:4]:
            found.append(f"an object in a comment changed size: {what}")
        return
    if not before[4]:
        report["others"] += 1
        if before[2:4] != after[2:4]:
            found.append(f"an object that is no picture changed size: {what}")
        return
    report["pictures"] += 1
    if after[2] is None or abs(after[2] - target_cm) > 0.03:
        found.append(f"a picture is not {target_cm} cm wide: {what}")
    # LibreOffice keeps lengths to 0.01 mm: below 1 mm its proportions are
    # no measure (the markup check compares those exactly).
    if min(before[2] or 0, before[3] or 0) < 0.1:
        report["too_small"] += 1
        return
    change = ratio_change(before[2:4], after[2:4])
    if change is not None and abs(change) > tolerance:
        found.append(f"a picture's proportions changed {change:+.1%}: {what}")


def consumer_problems(pairs, tolerance, report, all_pictures=False, target_cm=None):
    problems = {}
    work = pathlib.Path(tempfile.mkdtemp())
    try:
        inputs = []
        for i, (document, backup) in enumerate(pairs):
            shutil.copyfile(backup, work / f"old{i}.docx")
            shutil.copyfile(document, work / f"new{i}.docx")
            inputs += [work / f"old{i}.docx", work / f"new{i}.docx"]
        convert(inputs, work / "out")
        for i, (document, _) in enumerate(pairs):
            found = problems.setdefault(document, [])
            old_file, new_file = work / "out" / f"old{i}.fodt", work / "out" / f"new{i}.fodt"
            if not old_file.exists():
                report["not_converted"] += 1
                if new_file.exists():
                    found.append("the rewritten document converts, its backup does not")
                continue
            if not new_file.exists():
                found.append("LibreOffice could not convert the rewritten document")
                continue
            report["converted"] += 1
            (old, old_text), (new, new_text) = drawn_objects(old_file), drawn_objects(new_file)
            if old_text != new_text:
                found.append("the text LibreOffice shows changed")
            if [o[0] for o in old] != [o[0] for o in new]:
                found.append(f"drawn objects differ: {len(old)} before, {len(new)} after")
                continue
            for before, after in zip(old, new):
                report["objects"] += 1
                if all_pictures:
                    check_all_pictures(document, before, after, target_cm, tolerance, report, found)
                    continue
                if after[3] is not None and (after[3] > 30 or after[3] < 0.1) and before[3] != after[3]:
                    report["extreme"].append(f"{document}: {after[0]} {after[1]!r} {before[2]}x{before[3]} cm -> "
                                             f"{after[2]}x{after[3]} cm")
                change = ratio_change(before[2:4], after[2:4])
                if change is not None and abs(change) > tolerance:
                    report["consumer_ratio"].append(
                        f"{document}: {after[0]} {after[1]!r} {before[2]:.2f}x{before[3]:.2f} cm -> "
                        f"{after[2]:.2f}x{after[3]:.2f} cm ({change:+.1%})")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder", type=pathlib.Path)
    parser.add_argument("--tolerance", type=float, default=0.01)
    parser.add_argument("--no-libreoffice", action="store_true")
    parser.add_argument("--all-pictures", type=float, metavar="WIDTH_CM",
                        help="the run resized every picture to this width: check each picture's width and "
                             "proportions, and that every other object kept its size")
    args = parser.parse_args()

    pairs = [(b.with_suffix(""), b) for b in sorted(args.folder.rglob("*.bak"))]
    report = {"pictures": 0, "others": 0, "in_comments": 0, "too_small": 0, "extents": 0, "styles": 0, "largest_style_change": 0.0, "unparsed": 0, "converted": 0, "not_converted": 0, "objects": 0, "extreme": [],
              "consumer_ratio": []}
    failed = 0
    all_pictures = args.all_pictures is not None
    consumer = {} if args.no_libreoffice else consumer_problems(pairs, args.tolerance, report, all_pictures,
                                                                   args.all_pictures)
    for document, backup in pairs:
        markup = (extent_problems(document, backup, args.tolerance, report) if all_pictures else
                  markup_problems(document, backup, args.tolerance, report))
        problems = markup + consumer.get(document, [])
        if problems:
            failed += 1
            print(f"FAIL {document}")
            for problem in problems:
                print(f"  {problem}")
    print(f"{len(pairs)} rewritten documents; {report['styles']} style attributes with both lengths compared; "
          f"largest ratio change {report['largest_style_change']:.2%}; {report['unparsed']} main parts that do not "
          "parse as XML (text compared by the consumer only)")
    if not args.no_libreoffice:
        print(f"LibreOffice: {report['converted']} pairs converted ({report['not_converted']} backups it cannot "
              f"convert), {report['objects']} drawn objects compared")
        if all_pictures:
            print(f"{report['pictures']} pictures checked at {args.all_pictures} cm ({report['too_small']} of them "
                  f"under 1 mm before, their proportions checked in the markup only), {report['others']} other "
                  f"objects and {report['in_comments']} objects in comments checked unchanged; "
                  f"{report['extents']} DrawingML extents compared in the markup")
        print(f"{len(report['consumer_ratio'])} drawn objects whose ratio moved beyond {args.tolerance:.0%}:")
        for line in report["consumer_ratio"]:
            print(f"  {line}")
        print(f"{len(report['extreme'])} drawn objects outside 0.1 to 30 cm tall after the run:")
        for line in report["extreme"]:
            print(f"  {line}")
    print(f"{failed} documents with problems")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

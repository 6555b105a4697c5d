#!/usr/bin/env python3
"""Writes the small seeds kept in fuzz/seeds: a few hand-made packages (VML,
DrawingML, a header, a chart fallback, stored and deflated entries) for the
package fuzzers, and their text parts for the style rewrite fuzzer. Rerun
after changing it; the seeds are committed so that every test run replays
them, with or without a corpus.

    fuzz/make_seeds.py [OUTPUT_FOLDER]   (default: fuzz/seeds)
"""
import pathlib
import sys
import zipfile

W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
V = 'xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office"'
R = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
WP = 'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"'
A = 'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"'
PIC = 'xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"'
MC = 'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"'

VML = ('<w:p><w:r><w:pict><v:shape id="_x0000_i1025" type="#_x0000_t75" style="width:144pt;height:72pt">'
       '<v:imagedata r:id="rId4" o:title=""/></v:shape></w:pict></w:r></w:p>')
TEXT_BOX = ('<w:p><w:r><w:pict><v:shape type="#_x0000_t202" style="position:absolute;width:3in;height:1in">'
            '<v:textbox><w:txbxContent><w:p>' + VML + '</w:p></w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>')
INLINE = ('<w:p><w:r><w:drawing><wp:inline><wp:extent cx="1828800" cy="914400"/><wp:docPr id="1" name="图片 1"/>'
          '<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic>'
          '<pic:blipFill><a:blip r:embed="rId4"/></pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/>'
          '<a:ext cx="1828800" cy="914400"/></a:xfrm><a:prstGeom prst="rect"/></pic:spPr></pic:pic>'
          '</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>')
CHART = ('<w:p><w:r><mc:AlternateContent><mc:Choice Requires="cx1"><w:drawing><wp:inline><wp:extent cx="5486400" '
         'cy="3200400"/></wp:inline></w:drawing></mc:Choice><mc:Fallback>' + INLINE[9:-10] +
         '</mc:Fallback></mc:AlternateContent></w:r></w:p>')
SECTION = '<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:left="1800" w:right="1800"/></w:sectPr>'


def document(body):
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n<w:document {W} {V} {R} {WP} {A} {PIC} '
            f'{MC}><w:body>{body}{SECTION}</w:body></w:document>')


PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082")
RELS = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
        'relationships"><Relationship Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
        'relationships/image" Target="media/image1.png"/><Relationship Id="rId9" Type="http://schemas.'
        'openxmlformats.org/officeDocument/2006/relationships/header" Target="header1.xml"/></Relationships>')
TYPES = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
         'content-types"><Default Extension="png" ContentType="image/png"/><Override PartName="/word/document.xml" '
         'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')

PACKAGES = {
    "vml.docx": {"word/document.xml": document(VML * 2)},
    "drawing.docx": {"word/document.xml": document(INLINE)},
    "text-box-and-chart.docx": {"word/document.xml": document(TEXT_BOX + CHART)},
    "header.docx": {"word/document.xml": document(VML),
                    "word/header1.xml": f'<w:hdr {W} {V} {R}>{VML}</w:hdr>'},
    "stored.docx": {"word/document.xml": document(INLINE + VML)},
}


def main():
    output = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent / "seeds")
    packages, parts = output / "packages", output / "parts"
    packages.mkdir(parents=True, exist_ok=True)
    parts.mkdir(parents=True, exist_ok=True)
    count = 0
    for name, entries in PACKAGES.items():
        method = zipfile.ZIP_STORED if name.startswith("stored") else zipfile.ZIP_DEFLATED
        with zipfile.ZipFile(packages / name, "w", method) as z:
            z.writestr(zipfile.ZipInfo("[Content_Types].xml", (2024, 1, 1, 0, 0, 0)), TYPES)
            z.writestr(zipfile.ZipInfo("word/_rels/document.xml.rels", (2024, 1, 1, 0, 0, 0)), RELS)
            for part, text in entries.items():
                z.writestr(zipfile.ZipInfo(part, (2024, 1, 1, 0, 0, 0)), text.encode(), method)
                # The first byte picks the style fuzzer's target size.
                (parts / f"{count:02d}.xml").write_bytes(bytes([count * 37 % 256]) + text.encode())
                count += 1
            z.writestr(zipfile.ZipInfo("word/media/image1.png", (2024, 1, 1, 0, 0, 0)), PNG, zipfile.ZIP_STORED)
    print(f"{len(PACKAGES)} packages and {count} parts written to {output}")


if __name__ == "__main__":
    main()

#!/bin/sh
# Opens rewritten documents in a real consumer: LibreOffice converts each
# document that has a backup beside it, and the backup, to PDF; pdfimages
# then lists every placed picture with its resolution, which changes when a
# picture's placed size changes. Needs libreoffice-writer-nogui and
# poppler-utils (not installed by scripts/setup).
#
#     bench/libreoffice_check.sh FOLDER [COUNT]
set -eu
folder=$1
count=${2:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

i=0
find "$folder" -name '*.bak' | sort | head -n "$count" | while IFS= read -r backup; do
  i=$((i + 1))
  document=${backup%.bak}
  extension=${document##*.}
  cp "$document" "$work/new$i.$extension"
  cp "$backup" "$work/old$i.$extension"
  printf '%s\t%s\n' "$i" "$document" >> "$work/list"
done

soffice --headless --convert-to pdf --outdir "$work/pdf" "$work"/new* "$work"/old* > "$work/soffice.log" 2>&1
# soffice exits 0 even when it could not load a file: judge by the PDFs.
missing=0
while IFS="$(printf '\t')" read -r i document; do
  for version in old new; do
    if [ ! -s "$work/pdf/$version$i.pdf" ]; then
      echo "NO PDF for the $version version of $document"
      missing=$((missing + 1))
    fi
  done
  echo "== $document"
  for version in old new; do
    pdfimages -list "$work/pdf/$version$i.pdf" 2>/dev/null |
      awk -v v="$version" 'NR > 2 && $3 == "image" { printf "  %s: %sx%s px at %s x %s ppi\n", v, $4, $5, $13, $14 }'
  done
done < "$work/list"
echo "$(wc -l < "$work/list") documents converted, $missing PDFs missing"
[ "$missing" -eq 0 ]

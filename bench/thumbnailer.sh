#!/usr/bin/env bash
# Thumbnailer benchmark: a folder of textures (the corpus dds, tga and psd files copied round to
# COUNT files) thumbnailed one process a file, as a file manager does, by velmira-thumbnailer,
# ImageMagick (convert -thumbnail) and gdk-pixbuf-thumbnailer (which reads only the tga files).
# Run by hand:
#   bash bench/thumbnailer.sh [BIN_DIR] [CORPUS_DIR] [COUNT] [SIZE]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$here/build/release/bin}"
corpus="${2:-$here/tests/fixtures/corpus}"
count="${3:-1000}"
size="${4:-256}"

for tool in "$bin/velmira-thumbnailer" "$bin/velmira-imaged"; do
  [ -x "$tool" ] || { echo "thumbnailer bench: $tool is not built" >&2; exit 2; }
done
for peer in convert gdk-pixbuf-thumbnailer; do
  command -v "$peer" >/dev/null || { echo "thumbnailer bench: $peer missing (bash scripts/setup)" >&2; exit 2; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/out"
sources=("$corpus"/*.dds "$corpus"/*.tga "$corpus"/*.psd)
for i in $(seq 0 $((count - 1))); do
  f="${sources[$((i % ${#sources[@]}))]}"
  cp "$f" "$work/src/$(printf '%05d' "$i")_$(basename "$f")"
done

# Runs "$@ INPUT OUTPUT" over every file; prints seconds and thumbnails written.
timed() {
  rm -rf "$work/out"; mkdir "$work/out"
  local start end
  start=$(date +%s.%N)
  for f in "$work/src/"*; do
    "$@" "$f" "$work/out/$(basename "$f").png" >/dev/null 2>&1 || true
  done
  end=$(date +%s.%N)
  echo "$start $end $(ls "$work/out" | grep -c '\.png$' || true)"
}

velmira() { "$bin/velmira-thumbnailer" -s "$size" "$1" "$2"; }
magick() { convert "$1[0]" -thumbnail "${size}x${size}" "$2"; }
pixbuf() { gdk-pixbuf-thumbnailer -s "$size" "$1" "$2"; }

row() {  # name start end written
  awk -v n="$1" -v s="$2" -v e="$3" -v w="$4" -v c="$count" 'BEGIN {
    printf "%-24s %7.1f thumbnails/s   %5d of %d written   %6.2f s\n", n, w/(e-s), w, c, e-s }'
}

echo "thumbnailer bench: $count files (${#sources[@]} corpus dds, tga and psd files repeated), size $size"
row "velmira-thumbnailer" $(timed velmira)
row "convert -thumbnail" $(timed magick)
row "gdk-pixbuf-thumbnailer" $(timed pixbuf)

#!/usr/bin/env bash
# Batch benchmark: velmira-cli converting the corpus png files to jpg, tga and dds (both
# producers), side by side with ImageMagick (mogrify) and, for dds, nvcompress. Run by hand:
#   bash bench/batch.sh [BIN_DIR] [CORPUS_DIR] [ROUNDS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$here/build/release/bin}"
corpus="${2:-$here/tests/fixtures/corpus}"
rounds="${3:-3}"

for tool in "$bin/velmira-cli" "$bin/s3tc" "$bin/nvdxt"; do
  [ -x "$tool" ] || { echo "batch bench: $tool is not built" >&2; exit 2; }
done
for peer in mogrify nvcompress; do
  command -v "$peer" >/dev/null || { echo "batch bench: $peer missing (bash scripts/setup)" >&2; exit 2; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/src" "$work/out"
# A private copy of the tools, so the benchmark runs with its own default Velmira.ini.
cp "$bin/velmira-cli" "$bin/s3tc" "$bin/nvdxt" "$work/bin/"
cp "$corpus"/*.png "$work/src/"
# Power-of-two sides only, so every producer takes every file.
rm -f "$work/src/n02_"*
images=$(ls "$work/src" | wc -l)

# Seconds of the best of $rounds runs of a command, the output folder emptied before each.
best_of() {
  local best=""
  for _ in $(seq "$rounds"); do
    rm -rf "$work/out"; mkdir "$work/out"
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    best=$(echo "$start $end $best" | awk '{t=$2-$1; if ($3=="" || t<$3) print t; else print $3}')
  done
  echo "$best"
}

cli() { "$work/bin/velmira-cli" -o "$work/out" "$@" "$work/src/"*.png; }
nvcompress_all() {
  for f in "$work/src/"*.png; do
    nvcompress -silent -bc3 "$f" "$work/out/$(basename "${f%.*}").dds"
  done
}

row() {  # name velmira_seconds peer_name peer_seconds
  awk -v n="$1" -v v="$2" -v p="$3" -v q="$4" -v i="$images" 'BEGIN {
    printf "%-22s velmira-cli %7.1f img/s   %-14s %7.1f img/s   ratio %.2f\n", n, i/v, p, i/q, q/v }'
}

echo "batch bench: $images png images, best of $rounds rounds"
v=$(best_of cli -f jpg --jpg-quality 75)
row "png -> jpg" "$v" "mogrify" "$(best_of mogrify -quality 75 -format jpg -path "$work/out" "$work/src/"*.png)"
v=$(best_of cli -f tga)
row "png -> tga" "$v" "mogrify" "$(best_of mogrify -format tga -path "$work/out" "$work/src/"*.png)"
m=$(best_of mogrify -format dds -define dds:compression=dxt5 -path "$work/out" "$work/src/"*.png)
n=$(best_of nvcompress_all)
v=$(best_of cli -f dds --producer s3 --dxt dxt5 --mipmaps)
row "png -> dds (S3TC)" "$v" "mogrify" "$m"
row "png -> dds (S3TC)" "$v" "nvcompress" "$n"
v=$(best_of cli -f dds --producer nvidia --dxt dxt5 --mipmaps)
row "png -> dds (nvDXT)" "$v" "mogrify" "$m"
row "png -> dds (nvDXT)" "$v" "nvcompress" "$n"
echo "ratio: peer seconds / velmira-cli seconds (above 1: velmira-cli is faster)"

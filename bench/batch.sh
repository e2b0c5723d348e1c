#!/usr/bin/env bash
# Batch benchmark: velmira-cli converting the corpus files (png -> jpg, tga, bmp; jpg -> png;
# tga -> png; png -> dds with both producers, DXT5 and mipmaps) side by side with ImageMagick
# (mogrify) and, for dds, nvcompress, then the peak memory of large conversions (an RLE Targa to
# png, a psd with a layer to tga). Run by hand:
#   bash bench/batch.sh [BIN_DIR] [CORPUS_DIR] [ROUNDS] [LARGE_SIDE]
# Every row is timed in the same run. velmira-cli is timed twice: with -j 1 (one process, files
# one after the other, as mogrify and nvcompress work) and with its default -j (one worker a
# processor core); each ratio says which. LARGE_SIDE (16000) is the side of the RLE Targa of the
# memory rows (the psd has half of it); 0 leaves those rows out.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$here/build/release/bin}"
corpus="${2:-$here/tests/fixtures/corpus}"
rounds="${3:-3}"
large_side="${4:-16000}"
py=/usr/bin/python3

for tool in "$bin/velmira-cli" "$bin/velmira-imaged" "$bin/s3tc" "$bin/nvdxt"; do
  [ -x "$tool" ] || { echo "batch bench: $tool is not built" >&2; exit 2; }
done
for peer in mogrify nvcompress convert; do
  command -v "$peer" >/dev/null || { echo "batch bench: $peer missing (bash scripts/setup)" >&2; exit 2; }
done
$py -c 'import PIL' 2>/dev/null || { echo "batch bench: python3-pil missing" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/solo" "$work/png" "$work/jpg" "$work/tga" "$work/out"
# A private copy of the tools, so the benchmark runs with its own default Velmira.ini; "solo"
# has no helper beside velmira-cli, so the image library runs in its own process.
cp "$bin/velmira-cli" "$bin/velmira-imaged" "$bin/s3tc" "$bin/nvdxt" "$work/bin/"
cp "$bin/velmira-cli" "$bin/s3tc" "$bin/nvdxt" "$work/solo/"
cp "$corpus"/*.png "$work/png/"
cp "$corpus"/*.jpg "$work/jpg/"
cp "$corpus"/*.tga "$work/tga/"
# Power-of-two sides only, so every producer takes every file.
rm -f "$work/png/n02_"*
jobs=$(nproc)

# Seconds of the best of $rounds runs of a command, the output folder emptied before each. The
# clock is bash's own: a `date` process started inside the timed span would add its start-up (a
# few milliseconds) to every tool's time alike and so pull every ratio towards 1.
best_of() {
  local best=""
  for _ in $(seq "$rounds"); do
    rm -rf "$work/out"; mkdir "$work/out"
    local start end
    start=${EPOCHREALTIME/[^0-9]/.}
    "$@" >/dev/null 2>&1
    end=${EPOCHREALTIME/[^0-9]/.}
    best=$(echo "$start $end $best" | awk '{t=$2-$1; if ($3=="" || t<$3) print t; else print $3}')
  done
  echo "$best"
}

cli() { "$work/bin/velmira-cli" -o "$work/out" "$@"; }
nvcompress_all() {
  for f in "$work/png/"*.png; do
    nvcompress -silent -bc3 "$f" "$work/out/$(basename "${f%.*}").dds"
  done
}

# name images velmira_j1_seconds velmira_jN_seconds peer_name peer_seconds
row() {
  awk -v n="$1" -v i="$2" -v a="$3" -v b="$4" -v p="$5" -v q="$6" -v j="$jobs" 'BEGIN {
    printf "%-20s %-10s %6.1f img/s   velmira-cli -j 1 %6.1f img/s ratio %5.2f   -j %d %6.1f img/s ratio %5.2f\n",
      n, p, i/q, i/a, q/a, j, i/b, q/b }'
}

# Mean PSNR (RGBA, dB) of every dds in $work/out against its png source, read with PIL.
psnr_of_out() {
  $py - "$work/png" "$work/out" <<'EOF'
import math, os, sys
from PIL import Image, ImageChops, ImageStat
src, out = sys.argv[1], sys.argv[2]
values = []
for name in sorted(os.listdir(out)):
    if not name.endswith('.dds'):
        continue
    a = Image.open(os.path.join(src, name[:-4] + '.png')).convert('RGBA')
    b = Image.open(os.path.join(out, name)).convert('RGBA')
    mse = sum(v * v for v in ImageStat.Stat(ImageChops.difference(a, b)).rms) / 4
    values.append(99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse))
print('%.2f' % (sum(values) / len(values)) if values else 'n/a')
EOF
}

# One pair: velmira-cli at -j 1 and at its default against mogrify.
pair() {  # name source_folder velmira_options... -- mogrify_options...
  local name="$1" folder="$2"; shift 2
  local v=() m=()
  while [ "$1" != "--" ]; do v+=("$1"); shift; done
  shift
  m=("$@")
  local count a b q
  count=$(ls "$work/$folder" | wc -l)
  a=$(best_of cli -j 1 "${v[@]}" "$work/$folder/"*)
  b=$(best_of cli "${v[@]}" "$work/$folder/"*)
  q=$(best_of mogrify "${m[@]}" -path "$work/out" "$work/$folder/"*)
  row "$name" "$count" "$a" "$b" "mogrify" "$q"
}

echo "batch bench: $(ls "$work/png" | wc -l) png, $(ls "$work/jpg" | wc -l) jpg," \
  "$(ls "$work/tga" | wc -l) tga images; best of $rounds rounds; $jobs cores"
echo "ratio: peer seconds / velmira-cli seconds (above 1: velmira-cli is faster);" \
  "mogrify and nvcompress run one file at a time"
pair "png -> jpg" png -f jpg --jpg-quality 75 -- -quality 75 -format jpg
pair "png -> tga" png -f tga -- -format tga
pair "png -> bmp" png -f bmp -- -format bmp
pair "jpg -> png" jpg -f png -- -format png
pair "tga -> png" tga -f png -- -format png

images=$(ls "$work/png" | wc -l)
m=$(best_of mogrify -format dds -define dds:compression=dxt5 -define dds:mipmaps=8 -path "$work/out" "$work/png/"*.png)
m_psnr=$(psnr_of_out)
n=$(best_of nvcompress_all)
n_psnr=$(psnr_of_out)
for producer in s3 nvidia; do
  label="png -> dds ($([ $producer = s3 ] && echo S3TC || echo nvDXT))"
  a=$(best_of cli -j 1 -f dds --producer $producer --dxt dxt5 --mipmaps "$work/png/"*.png)
  b=$(best_of cli -f dds --producer $producer --dxt dxt5 --mipmaps "$work/png/"*.png)
  v_psnr=$(psnr_of_out)
  row "$label" "$images" "$a" "$b" "mogrify" "$m"
  row "$label" "$images" "$a" "$b" "nvcompress" "$n"
  echo "$label PSNR (top level, dB): velmira-cli $v_psnr   mogrify $m_psnr   nvcompress $n_psnr"
done

[ "$large_side" -gt 0 ] || exit 0

# Peak memory of one conversion of a large RLE Targa to png: in one process (no helper beside
# velmira-cli; /usr/bin/time), and with the helper, where both processes' peaks (VmHWM, read from
# /proc every 50 ms while they run: it only grows, so at most the last 50 ms are missed) are
# added up. (/usr/bin/time on velmira-cli alone would report the larger of the two, not both.)
large="$work/large/large.tga"
mkdir -p "$work/large"
$py - "$large" "$large_side" <<'EOF'
import sys
from PIL import Image
side = int(sys.argv[2])
ramp = Image.linear_gradient('L').resize((side, side))
Image.merge('RGB', (ramp, ramp.transpose(Image.Transpose.ROTATE_90),
                    Image.new('L', (side, side), 96))).save(sys.argv[1], compression='tga_rle')
EOF
decoded_mb=$(awk -v s="$large_side" 'BEGIN { printf "%.0f", s * s * 4 / 1048576 }')
echo "large Targa: ${large_side} x ${large_side}, $(( $(stat -c %s "$large") / 1048576 )) MB on disk," \
  "decoded RGBA ${decoded_mb} MB; goal: peak at most $((2 * decoded_mb)) MB plus a few"

rm -rf "$work/out"; mkdir "$work/out"
start=$(date +%s.%N)
/usr/bin/time -f '%M' -o "$work/solo.kb" "$work/solo/velmira-cli" -j 1 -o "$work/out" -f png "$large" >/dev/null 2>&1
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" -v k="$(tail -1 "$work/solo.kb")" 'BEGIN {
  printf "large tga -> png, in one process:   %6.1f s   peak %6.0f MB\n", e - s, k / 1024 }'

# Time and summed peak of one conversion with the helper: label, source, target format.
with_helper() {
  local label="$1" source="$2" format="$3"
  rm -rf "$work/out"; mkdir "$work/out"
  local start end cli_pid cli_kb=0 helper_kb=0 kb pid
  start=$(date +%s.%N)
  "$work/bin/velmira-cli" -j 1 -o "$work/out" -f "$format" "$source" >/dev/null 2>&1 &
  cli_pid=$!
  while kill -0 "$cli_pid" 2>/dev/null; do
    kb=$(hwm "$cli_pid"); [ "${kb:-0}" -gt "$cli_kb" ] && cli_kb=$kb
    for pid in $(cat /proc/"$cli_pid"/task/*/children 2>/dev/null || true); do
      kb=$(hwm "$pid"); [ "${kb:-0}" -gt "$helper_kb" ] && helper_kb=$kb
    done
    sleep 0.05
  done
  wait "$cli_pid" || true
  end=$(date +%s.%N)
  awk -v l="$label" -v s="$start" -v e="$end" -v c="$cli_kb" -v h="$helper_kb" 'BEGIN {
    printf "%-34s %6.1f s   peak %6.0f MB (velmira-cli %.0f + velmira-imaged %.0f)\n",
      l ", with the helper:", e - s, (c + h) / 1024, c / 1024, h / 1024 }'
  local name
  name="$(basename "${source%.*}").$format"
  [ -s "$work/out/$name" ] || echo "$label: no output" >&2
}
hwm() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status" 2>/dev/null || true; }

with_helper "large tga -> png" "$large" png

# A psd with a layer, as velmira-cli writes it: the layer and the merged image, so twice its
# picture on disk. Half the side of the Targa, RGBA.
psd_side=$((large_side / 2))
$py - "$work/large/layered.tga" "$psd_side" <<'EOF2'
import sys
from PIL import Image
side = int(sys.argv[2])
ramp = Image.linear_gradient('L').resize((side, side))
Image.merge('RGBA', (ramp, ramp.transpose(Image.Transpose.ROTATE_90), Image.new('L', (side, side), 96),
                     ramp.transpose(Image.Transpose.ROTATE_180))).save(sys.argv[1])
EOF2
"$work/bin/velmira-cli" -j 1 -o "$work/large" -f psd "$work/large/layered.tga" >/dev/null 2>&1
rm -f "$work/large/layered.tga"
echo "layered psd: ${psd_side} x ${psd_side}, $(( $(stat -c %s "$work/large/layered.psd") / 1048576 )) MB on disk," \
  "decoded RGBA $(awk -v s="$psd_side" 'BEGIN { printf "%.0f", s * s * 4 / 1048576 }') MB"
with_helper "layered psd -> tga" "$work/large/layered.psd" tga

#!/usr/bin/python3
"""velmira-cli converts the decode fixtures (CMYK/YCCK and Exif-turned JPEGs, DXT1/3/5 and ATI2
dds) to png, in process and through its image helper; PIL and nvdecompress judge the pixels.

usage: decode_peers_e2e.py BIN_DIR FIXTURE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image, ImageOps

# JPEG outputs may differ from PIL by this much per channel (CMYK rounding); dds ones not at all.
JPEG_TOLERANCE = 2


def largest_difference(a, b):
    if a.size != b.size:
        return None
    return max((abs(p - q) for pa, pb in zip(a.getdata(), b.getdata()) for p, q in zip(pa, pb)),
               default=0)


def nvdecompress(dds, work):
    """nvdecompress's picture of `dds` (it writes a tga beside its input), or None without it."""
    if shutil.which("nvdecompress") is None:
        return None
    copy = os.path.join(work, "nv_" + os.path.basename(dds))
    shutil.copyfile(dds, copy)
    subprocess.run(["nvdecompress", copy], cwd=work, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60, check=True)
    return Image.open(copy[:-4] + ".tga")


def main():
    bin_dir, fixtures = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    names = sorted(n for n in os.listdir(fixtures) if n.endswith((".jpg", ".dds")))
    passed = failed = 0
    with tempfile.TemporaryDirectory() as work:
        for mode in ("in_process", "helper"):
            run_bin = os.path.join(work, mode, "bin")
            out = os.path.join(work, mode, "out")
            os.makedirs(run_bin)
            os.makedirs(out)
            tools = ["velmira-cli"] + (["velmira-imaged"] if mode == "helper" else [])
            for tool in tools:
                shutil.copy2(os.path.join(bin_dir, tool), run_bin)
            sources = [os.path.join(fixtures, n) for n in names]
            run = subprocess.run([os.path.join(run_bin, "velmira-cli"), "-f", "png", "-o", out,
                                  "--"] + sources, cwd=work, capture_output=True, text=True,
                                 timeout=120)
            if run.returncode != 0:
                print(f"FAIL {mode}: velmira-cli exit {run.returncode}\n{run.stdout}{run.stderr}")
                failed += 1
                continue
            for name in names:
                source = os.path.join(fixtures, name)
                ours = Image.open(os.path.join(out, name[:-4] + ".png"))
                judges = {"PIL": ImageOps.exif_transpose(Image.open(source))}
                if name.endswith(".dds"):
                    judges["nvdecompress"] = nvdecompress(source, work)
                tolerance = JPEG_TOLERANCE if name.endswith(".jpg") else 0
                for judge, theirs in judges.items():
                    if theirs is None:
                        continue
                    channels = "RGBA" if "A" in theirs.mode and "A" in ours.mode else "RGB"
                    worst = largest_difference(ours.convert(channels), theirs.convert(channels))
                    label = f"{mode} {name} against {judge}"
                    if worst is None or worst > tolerance:
                        print(f"FAIL {label}: size {ours.size} vs {theirs.size}, "
                              f"largest difference {worst} (allowed {tolerance})")
                        failed += 1
                    else:
                        print(f"ok {label}")
                        passed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())

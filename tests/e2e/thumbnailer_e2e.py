#!/usr/bin/python3
"""velmira-thumbnailer as a file manager runs it: thumbnails of dds, tga and psd files judged by
PIL, hostile and unreadable files (and a helper that crashes or hangs) ending in a non-zero exit
with one line and no output, bad arguments answered with the usage text.

usage: thumbnailer_e2e.py BIN_DIR FIXTURE_DIR
"""
import math
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

from PIL import Image, ImageDraw

# Our thumbnails against PIL's box-filtered reduction of the same picture (alpha-weighted colours);
# they agree to 54 dB or better where the reduction is a whole fraction (PIL's box takes or leaves
# each source pixel whole where ours weighs the part covered, 44 dB at 2.56 : 1); a sampling scaler
# gives 17 to 30 dB.
PSNR_FLOOR = 40.0
# A hung helper is killed after 10 s (plus 1 s per 4 MiB of the file); a thumbnailer still running
# at this point counts as hung itself.
HANG_GUARD_SECONDS = 60

# file (under FIXTURE_DIR), largest side asked for.
GOOD_CASES = [
    ("corpus/a22_fence.tga", 128),               # 32-bit with alpha, wider than high
    ("corpus/a30_quake3sign.tga", 64),           # 24-bit
    ("corpus/a28_proto_grate.tga", 256),         # already that size: kept as it is
    ("corpus/b01_panel015_cc.psd", 128),         # higher than wide
    ("conformance/rgba8.psd", 16),               # psd with an alpha channel
    ("corpus/c01_skyfantasy_ft_dxt1.dds", 100),  # DXT1, a size that is no power of two
    ("corpus/c03_iron_trim_cc_dxt5.dds", 128),   # DXT5 with alpha, 8 : 1
    ("corpus/c02_ffpit_cc_dxt5.dds", 1),         # one pixel
]

# Files the content check or the library refuses; each must end the run with no thumbnail.
HOSTILE_PREFIXES = ("crash-dds-", "crash-psd-", "uninitialised-tga-")

# Argument lists that are refused with the usage text; "IN" and "OUT" stand for real paths.
BAD_ARGUMENTS = [
    [],
    ["IN"],
    ["-s", "64", "IN"],
    ["-s"],
    ["-s", "0", "IN", "OUT"],
    ["-s", "4097", "IN", "OUT"],
    ["-s", "12x", "IN", "OUT"],
    ["--size=", "IN", "OUT"],
    ["--bogus", "IN", "OUT"],
    ["IN", "OUT", "OUT"],
]

failures = []


def check(condition, label, detail=""):
    if condition:
        print(f"ok {label}")
    else:
        print(f"FAIL {label}: {detail}")
        failures.append(label)


def expected_size(width, height, side):
    if width <= side and height <= side:
        return width, height
    if width >= height:
        return side, max(1, round(height * side / width))
    return max(1, round(width * side / height)), side


def premultiplied(image):
    return [c * a / 255 for r, g, b, a in image.convert("RGBA").getdata()
            for c in (r, g, b)] + [p[3] for p in image.convert("RGBA").getdata()]


def psnr(ours, theirs):
    a, b = premultiplied(ours), premultiplied(theirs)
    mse = sum((x - y) ** 2 for x, y in zip(a, b)) / len(a)
    return 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)


def run(program, args):
    return subprocess.run([program] + args, capture_output=True, text=True,
                          timeout=HANG_GUARD_SECONDS)


def install(work, name, helper=None):
    """A private installation: the thumbnailer with the real helper, a stand-in or none."""
    folder = os.path.join(work, name)
    os.makedirs(folder)
    shutil.copy2(os.path.join(BIN, "velmira-thumbnailer"), folder)
    if helper == "real":
        shutil.copy2(os.path.join(BIN, "velmira-imaged"), folder)
    elif helper is not None:
        path = os.path.join(folder, "velmira-imaged")
        with open(path, "w") as script:
            script.write("#!/bin/sh\n" + helper + "\n")
        os.chmod(path, 0o755)
    return os.path.join(folder, "velmira-thumbnailer")


def check_failed_run(result, out_folder, label, message=None):
    lines = result.stderr.splitlines()
    check(result.returncode == 1, f"{label}: exit status 1", f"got {result.returncode}")
    check(len(lines) == 1 and lines[0].startswith("velmira-thumbnailer: ")
          and (message is None or message in lines[0]),
          f"{label}: one line on stderr", repr(result.stderr))
    check(os.listdir(out_folder) == [], f"{label}: nothing written", os.listdir(out_folder))


def large_picture(work):
    """Over 16 megapixels, which the library first brings down to four times the thumbnail: a
    run-length tga of two flat halves, one half transparent, so the file stays small."""
    path = os.path.join(work, "large.tga")
    picture = Image.new("RGBA", (8200, 2100), (40, 90, 200, 255))
    ImageDraw.Draw(picture).rectangle([0, 0, 4099, 2099], fill=(220, 60, 20, 128))
    picture.save(path, compression="tga_rle")
    return path


def good_files(work, program):
    out = os.path.join(work, "good")
    os.makedirs(out)
    cases = [(os.path.join(FIXTURES, name), side) for name, side in GOOD_CASES]
    cases.append((large_picture(work), 256))
    for source, side in cases:
        label = f"{os.path.basename(source)} at {side}"
        target = os.path.join(out, "thumb.png")
        # A file manager's earlier thumbnail is replaced.
        with open(target, "wb") as old:
            old.write(b"old")
        result = run(program, ["-s", str(side), source, target])
        check(result.returncode == 0 and result.stderr == "", f"{label}: written",
              f"exit {result.returncode} {result.stderr!r}")
        if result.returncode != 0:
            continue
        check(os.listdir(out) == ["thumb.png"], f"{label}: no temporary file left", os.listdir(out))
        picture = Image.open(source).convert("RGBA")
        ours = Image.open(target)
        size = expected_size(*picture.size, side)
        check(ours.format == "PNG" and ours.size == size, f"{label}: size {size}",
              f"{ours.format} {ours.size}")
        reference = picture.resize(size, Image.BOX)
        has_alpha = reference.getextrema()[3][0] < 255
        check(("A" in ours.mode) == has_alpha, f"{label}: alpha {has_alpha}", ours.mode)
        quality = psnr(ours, reference) if ours.size == size else 0
        check(quality >= PSNR_FLOOR, f"{label}: PSNR {quality:.1f} dB against PIL",
              f"below {PSNR_FLOOR}")
        check(ours.text.get("Thumb::Image::Width") == str(picture.width)
              and ours.text.get("Thumb::Image::Height") == str(picture.height),
              f"{label}: original size noted", ours.text)
        os.remove(target)


def uri_input_and_entry(work, program):
    """A file:// URI with an escaped space, and the Exec line of the build tree's entry."""
    folder = os.path.join(work, "uri folder")
    os.makedirs(folder)
    source = os.path.join(folder, "fence texture.tga")
    shutil.copy2(os.path.join(FIXTURES, "corpus/a22_fence.tga"), source)
    target = os.path.join(work, "uri.png")
    uri = "file://" + urllib.parse.quote(source)
    result = run(program, ["-s", "64", uri, target])
    check(result.returncode == 0 and Image.open(target).size == (64, 32), "file URI input",
          f"exit {result.returncode} {result.stderr!r}")

    entry_path = os.path.join(os.path.dirname(BIN), "share/thumbnailers/velmira.thumbnailer")
    with open(entry_path) as entry_file:
        entry = dict(line.split("=", 1) for line in entry_file.read().splitlines() if "=" in line)
    types = set(entry["MimeType"].rstrip(";").split(";"))
    check({"image/x-dds", "image/x-tga", "image/vnd.adobe.photoshop"} <= types,
          "entry names Debian's dds, tga and psd types", entry["MimeType"])
    target = os.path.join(work, "entry.png")
    words = [w.replace("%s", "256").replace("%i", source).replace("%o", target)
             for w in shlex.split(entry["Exec"])]
    result = subprocess.run(words, capture_output=True, text=True, timeout=HANG_GUARD_SECONDS)
    check(result.returncode == 0 and Image.open(target).size == (256, 128), "entry's Exec line",
          f"exit {result.returncode} {result.stderr!r}")


def hostile_files(work, program):
    malformed = os.path.join(FIXTURES, "malformed")
    names = sorted(n for n in os.listdir(malformed) if n.startswith(HOSTILE_PREFIXES))
    check(len(names) > 0, "hostile files found")
    out = os.path.join(work, "hostile")
    os.makedirs(out)
    for name in names:
        result = run(program, ["-s", "128", os.path.join(malformed, name),
                               os.path.join(out, "thumb.png")])
        check_failed_run(result, out, name)
    missing = run(program, [os.path.join(work, "no such file.dds"), os.path.join(out, "t.png")])
    check_failed_run(missing, out, "missing input")
    remote = run(program, ["sftp://host/a.dds", os.path.join(out, "t.png")])
    check_failed_run(remote, out, "remote URI", "is not a local file")


def guarded_library(work):
    """The library's process crashing or hanging ends only that process: this run fails cleanly."""
    source = os.path.join(FIXTURES, "corpus/a22_fence.tga")
    cases = [
        ("crashing helper", "kill -SEGV $$", "was ended"),
        ("hanging helper", "exec sleep 600", "was ended"),
        ("missing helper", None, "velmira-imaged is missing"),
    ]
    for label, helper, message in cases:
        program = install(work, label.replace(" ", "-"), helper)
        out = os.path.join(work, label.replace(" ", "-") + "-out")
        os.makedirs(out)
        result = run(program, ["-s", "64", source, os.path.join(out, "thumb.png")])
        check_failed_run(result, out, label, message)


def bad_arguments(work, program):
    source = os.path.join(FIXTURES, "corpus/a22_fence.tga")
    out = os.path.join(work, "usage")
    os.makedirs(out)
    for args in BAD_ARGUMENTS:
        real = [source if a == "IN" else os.path.join(out, "t.png") if a == "OUT" else a
                for a in args]
        result = run(program, real)
        label = "arguments " + (" ".join(args) or "(none)")
        check(result.returncode == 2 and "Usage: velmira-thumbnailer" in result.stderr
              and result.stdout == "", f"{label}: usage, exit 2",
              f"exit {result.returncode} {result.stderr!r}")
        check(os.listdir(out) == [], f"{label}: nothing written", os.listdir(out))
    result = run(program, ["--help"])
    check(result.returncode == 0 and result.stdout.startswith("Usage: velmira-thumbnailer"),
          "--help", f"exit {result.returncode}")


def main():
    with tempfile.TemporaryDirectory() as work:
        program = install(work, "bin", "real")
        good_files(work, program)
        uri_input_and_entry(work, program)
        hostile_files(work, program)
        guarded_library(work)
        bad_arguments(work, program)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    BIN, FIXTURES = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    sys.exit(main())

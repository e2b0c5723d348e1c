#!/usr/bin/python3
"""Conformance of velmira-cli on third-party images.

Every source of cases.txt is converted by velmira-cli to bmp, png, psd, tga, jpg and dds (DXT5
with mipmaps, once per producer), and every output is read back with PIL and judged against the
source's reference pixels (read with PIL or ImageMagick, never with the image library Velmira
uses):

  bmp png psd tga  the same RGBA pixels (an opaque alpha where the source has none), within the
                   row's tol
  tga-header       the tga output has a zero origin (header bytes 8-11) and, at 32 bits, 8 alpha
                   bits in its descriptor
  jpg              the quantisation table of ImageMagick's own JPEG at the same quality, and its
                   PSNR (at least) at the same chroma sampling
  dds              DXT5 with the full mipmap chain, at least 30 dB on the alpha-weighted colour
                   and on the alpha (a row's dxt floor where given); a source whose sides are
                   not powers of two is refused with
                   "Error: [name] is not a power of 2 in size"

known_faults.txt lists the cases (<id>:<kind>, or a shell pattern of them) that fail today, each
with the name of its fault: such a case is reported XFAIL; one that passes is reported XPASS and
fails the run, so that the fix removes its line. Run with /usr/bin/python3 (python3-pil); needs ImageMagick's convert.
"""

import argparse
import fnmatch
import io
import math
import os
import shutil
import subprocess
import sys
import tempfile

try:
    from PIL import Image, ImageChops, ImageOps, ImageStat, JpegImagePlugin
except ImportError:
    sys.exit("conformance: PIL is missing: run scripts/setup (python3-pil) and use /usr/bin/python3")

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures", "conformance")

# Where each source root lives, and the Debian package that installs it.
ROOTS = {
    "gdk": ("/usr/libexec/installed-tests/gdk-pixbuf", "gdk-pixbuf-tests"),
    "sdl": ("/usr/libexec/installed-tests/SDL2_image", "libsdl2-image-tests"),
    "sixel": ("/usr/share/doc/libsixel-examples/examples/images", "libsixel-examples"),
    "own": (FIXTURES, None),
}

JPG_QUALITY = 75
DDS_PSNR_FLOOR = 30.0
# With the same quantisation tables and chroma sampling, the JPEG of Velmira must be at least as
# close to the source as ImageMagick's.
JPG_PSNR_SLACK = 0.0
LOSSLESS = ("bmp", "png", "psd", "tga")
# Output kinds: name -> (format, extra velmira-cli options); each is one velmira-cli run.
OUTPUTS = {
    "bmp": ("bmp", []),
    "png": ("png", []),
    "psd": ("psd", []),
    "tga": ("tga", []),
    "jpg": ("jpg", ["--jpg-quality", str(JPG_QUALITY)]),
    "dds-s3": ("dds", ["--producer", "s3", "--dxt", "dxt5", "--mipmaps"]),
    "dds-nvidia": ("dds", ["--producer", "nvidia", "--dxt", "dxt5", "--mipmaps"]),
}
# Case kinds: every output kind, and the header of the tga output judged on its own (its fault
# does not hide the pixels' faults, nor the other way round).
KINDS = [*OUTPUTS, "tga-header"]


class Source:
    def __init__(self, line_number, fields):
        if len(fields) < 3:
            raise ValueError(f"cases.txt:{line_number}: needs id, source and reference")
        self.id, self.source, self.reference = fields[:3]
        self.tolerance = 0
        self.dds_floor = DDS_PSNR_FLOOR
        for option in fields[3:]:
            name, _, value = option.partition("=")
            if name == "tol":
                self.tolerance = int(value)
            elif name == "dxt":
                self.dds_floor = float(value)
            else:
                raise ValueError(f"cases.txt:{line_number}: unknown option {option!r}")
        self.path = resolve(self.source)
        self.extension = os.path.splitext(self.path)[1].lower()
        self.name = self.id + self.extension


def resolve(spec):
    root, _, path = spec.partition(":")
    if root not in ROOTS:
        raise ValueError(f"unknown source root in {spec!r}")
    return os.path.join(ROOTS[root][0], path)


def read_table(name):
    """The rows of a table file as (line number, fields), without comments and blank lines."""
    rows = []
    with open(os.path.join(HERE, name), encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            line = line.split("#", 1)[0].strip()
            if line:
                rows.append((number, line.split()))
    return rows


def check_sources(sources):
    """Every source must be there: a missing package is a failure, not a skip."""
    missing = {}
    for source in sources:
        if not os.path.isfile(source.path):
            root = source.source.partition(":")[0]
            missing.setdefault(ROOTS[root][1] or "tests/fixtures/conformance", []).append(source.path)
        if source.reference not in ("pil", "pil-trns", "im", "exif") and not os.path.isfile(
            resolve(source.reference)
        ):
            root = source.reference.partition(":")[0]
            missing.setdefault(ROOTS[root][1] or "tests/fixtures/conformance", []).append(
                resolve(source.reference)
            )
    for package, paths in missing.items():
        print(f"conformance: {len(paths)} image(s) of {package} missing, e.g. {paths[0]}"
              f" (scripts/setup installs the package)")
    if shutil.which("convert") is None:
        print("conformance: ImageMagick's convert is missing (scripts/setup installs imagemagick)")
        return False
    return not missing


# --- reading pixels ------------------------------------------------------------------------------


def rgba(image):
    image.load()
    if image.mode in ("I;16", "I;16B", "I;16L", "I"):
        raise ValueError(f"16-bit grey {image.mode} is not read here")
    return image.convert("RGBA")


def magick_rgba(path):
    result = subprocess.run(
        ["convert", path + "[0]", "-auto-orient", "-depth", "8", "png32:-"],
        capture_output=True, timeout=120)
    if result.returncode != 0:
        raise ValueError(result.stderr.decode(errors="replace").strip())
    return rgba(Image.open(io.BytesIO(result.stdout)))


def grey_with_trns(path):
    """A grey PNG of 1 to 8 bits with a tRNS grey level: PIL keeps the samples but not the
    transparency, and ImageMagick 6 shifts some samples of such files (GIMP reads them as this
    does)."""
    image = Image.open(path)
    with open(path, "rb") as png:
        bit_depth = png.read(25)[24]
    level = image.info["transparency"] * 255 // ((1 << bit_depth) - 1)
    grey = image.convert("L")
    alpha = grey.point(lambda value: 0 if value == level else 255)
    result = grey.convert("RGBA")
    result.putalpha(alpha)
    return result


def reference_of(source):
    if source.reference == "pil":
        return rgba(Image.open(source.path))
    if source.reference == "exif":
        return rgba(ImageOps.exif_transpose(Image.open(source.path)))
    if source.reference == "pil-trns":
        return grey_with_trns(source.path)
    if source.reference == "im":
        return magick_rgba(source.path)
    return rgba(Image.open(resolve(source.reference)))


def max_difference(a, b):
    return max(high for _, high in ImageChops.difference(a, b).getextrema())


def psnr(a, b):
    """PSNR in dB of two images of one mode over all their channels."""
    stat = ImageStat.Stat(ImageChops.difference(a, b))
    mse = sum(stat.sum2) / (len(stat.sum2) * a.size[0] * a.size[1])
    return 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)


def weighted_colour(image):
    alpha = image.getchannel("A")
    return ImageChops.multiply(image.convert("RGB"), Image.merge("RGB", (alpha, alpha, alpha)))


# --- judging one output --------------------------------------------------------------------------


def read_output(output):
    """An output as PIL reads it; a 16-bit psd, which PIL cannot read, as ImageMagick reads it
    (its rounding to 8 bits may differ from PIL's by one level)."""
    with open(output, "rb") as head:
        header = head.read(26)
    if header[:4] == b"8BPS" and int.from_bytes(header[22:24], "big") == 16:
        return magick_rgba(output), 1
    return rgba(Image.open(output)), 0


def judge_lossless(source, reference, output):
    image, rounding = read_output(output)
    if image.size != reference.size:
        return f"size {image.size}, expected {reference.size}"
    difference = max_difference(image, reference)
    if difference > source.tolerance + rounding:
        channels = [high for _, high in ImageChops.difference(image, reference).getextrema()]
        return f"pixels differ by up to {difference} (R,G,B,A {channels})"
    return None


def judge_tga_header(output):
    with open(output, "rb") as tga:
        header = tga.read(18)
    problems = []
    if header[8:12] != b"\0\0\0\0":
        problems.append(f"origin bytes 8-11 are {header[8:12].hex()}, expected 0")
    if header[16] == 32 and header[17] & 15 != 8:
        problems.append(f"32-bit pixels with {header[17] & 15} alpha bits, expected 8")
    return "; ".join(problems) or None


def sampling_factor(jpeg):
    return {0: "1x1", 1: "2x1", 2: "2x2"}.get(JpegImagePlugin.get_sampling(jpeg), "2x2")


def judge_jpg(source, reference, output, work):
    image = Image.open(output)
    image.load()
    if image.size != reference.size:
        return f"size {image.size}, expected {reference.size}"
    wanted = reference.convert("RGB")
    ours = psnr(image.convert("RGB"), wanted)
    plain = os.path.join(work, source.id + ".ref.png")
    theirs_path = os.path.join(work, source.id + ".im.jpg")
    wanted.save(plain)
    subprocess.run(["convert", plain, "-quality", str(JPG_QUALITY), "-sampling-factor",
                    sampling_factor(image), theirs_path], check=True, timeout=120)
    their_image = Image.open(theirs_path)
    theirs = psnr(their_image.convert("RGB"), wanted)
    if list(image.quantization[0]) != list(their_image.quantization[0]):
        return (f"luma quantisation table {list(image.quantization[0])[:8]}..., ImageMagick's at "
                f"quality {JPG_QUALITY} {list(their_image.quantization[0])[:8]}...")
    if ours + JPG_PSNR_SLACK < theirs:
        return f"PSNR {ours:.2f} dB, ImageMagick's JPEG at the same settings {theirs:.2f} dB"
    return None


def judge_dds(source, reference, output):
    with open(output, "rb") as dds:
        header = dds.read(128)
    if header[:4] != b"DDS " or header[84:88] != b"DXT5":
        return f"not a DXT5 dds (magic {header[:4]!r}, fourCC {header[84:88]!r})"
    width, height = reference.size
    levels = int.from_bytes(header[28:32], "little")
    expected_levels = max(width, height).bit_length()
    if levels != expected_levels:
        return f"{levels} mipmap levels, expected {expected_levels}"
    image = rgba(Image.open(output))
    if image.size != reference.size:
        return f"size {image.size}, expected {reference.size}"
    colour = psnr(weighted_colour(image), weighted_colour(reference))
    alpha = psnr(image.getchannel("A"), reference.getchannel("A"))
    if colour < source.dds_floor or alpha < source.dds_floor:
        return f"PSNR colour {colour:.1f} dB, alpha {alpha:.1f} dB, floor {source.dds_floor:.0f} dB"
    return None


def is_power_of_two(n):
    return n > 0 and n & (n - 1) == 0


def judge(kind, source, reference, folder, lines, work):
    """None when the output of one source meets its expectation, else why not."""
    output_format = OUTPUTS["tga" if kind == "tga-header" else kind][0]
    output = os.path.join(folder, source.id + "." + output_format)
    if isinstance(reference, str):
        return "no reference: " + reference
    if output_format == "dds" and not all(map(is_power_of_two, reference.size)):
        refusal = f"Error: [{source.name}] is not a power of 2 in size"
        if refusal not in lines:
            return f"expected {refusal!r}, got {lines}"
        if os.path.exists(output):
            return "refused, but an output was written"
        return None
    errors = [line for line in lines if line.startswith("Error")]
    if errors or not os.path.isfile(output):
        return "not converted: " + ("; ".join(errors) or "no output file")
    try:
        if kind == "tga-header":
            return judge_tga_header(output)
        if output_format in LOSSLESS:
            return judge_lossless(source, reference, output)
        if output_format == "jpg":
            return judge_jpg(source, reference, output, work)
        return judge_dds(source, reference, output)
    except Exception as error:  # an unreadable output is a failed case, not a crash
        return f"output unreadable: {type(error).__name__}: {error}"


# --- the run -------------------------------------------------------------------------------------


def install(bin_dir, work):
    """A private installation, so that the Velmira.ini written beside it is this run's own."""
    target = os.path.join(work, "bin")
    os.mkdir(target)
    for program in ("velmira-cli", "velmira-imaged", "s3tc", "nvdxt"):
        shutil.copy2(os.path.join(bin_dir, program), target)
    return os.path.join(target, "velmira-cli")


def convert_all(cli, kind, inputs, folder, names):
    """Runs velmira-cli once over every source; returns each source name's event lines."""
    os.mkdir(folder)
    output_format, options = OUTPUTS[kind]
    command = [cli, "-f", output_format, "-o", folder, *options, "--", *inputs]
    result = subprocess.run(command, capture_output=True, text=True, timeout=300,
                            stdin=subprocess.DEVNULL)
    if result.returncode not in (0, 1):
        print(f"conformance: velmira-cli -f {kind} exited with {result.returncode}:\n"
              f"{result.stdout}{result.stderr}")
    lines = {name: [] for name in names}
    for line in result.stdout.splitlines():
        for name in names:
            if f"[{name}]" in line:
                lines[name].append(line)
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", required=True, help="folder of velmira-cli and its helpers")
    parser.add_argument("--only", help="run only the sources whose id contains this text")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    arguments = parser.parse_args()

    sources = [Source(number, fields) for number, fields in read_table("cases.txt")]
    ids = [source.id for source in sources]
    duplicates = {i for i in ids if ids.count(i) > 1}
    if duplicates:
        sys.exit(f"conformance: duplicate ids in cases.txt: {sorted(duplicates)}")
    known = []
    for number, fields in read_table("known_faults.txt"):
        if len(fields) != 2:
            sys.exit(f"conformance: known_faults.txt:{number}: needs '<id>:<kind> <fault>'")
        known.append(tuple(fields))
    all_cases = [f"{source.id}:{kind}" for source in sources for kind in KINDS]
    stale = [case for case, _ in known if not fnmatch.filter(all_cases, case)]
    if stale:
        sys.exit(f"conformance: known_faults.txt names cases that do not exist: {stale}")
    if not check_sources(sources):
        sys.exit("conformance: FAILED: source images missing")
    if arguments.only:
        sources = [source for source in sources if arguments.only in source.id]

    work = tempfile.mkdtemp(prefix="velmira-conformance-")
    try:
        cli = install(arguments.bin, work)
        inputs_folder = os.path.join(work, "in")
        os.mkdir(inputs_folder)
        inputs, references = [], {}
        for source in sources:
            inputs.append(os.path.join(inputs_folder, source.name))
            shutil.copyfile(source.path, inputs[-1])
            try:
                references[source.id] = reference_of(source)
            except Exception as error:
                references[source.id] = f"{type(error).__name__}: {error}"
        names = [source.name for source in sources]

        counts = {"PASS": 0, "FAIL": 0, "XFAIL": 0, "XPASS": 0}
        report = []
        lines_of_run = {}
        for kind in KINDS:
            run = "tga" if kind == "tga-header" else kind
            folder = os.path.join(work, run)
            if kind in OUTPUTS:
                lines_of_run[kind] = convert_all(cli, kind, inputs, folder, names)
            lines = lines_of_run[run]
            for source in sources:
                case = f"{source.id}:{kind}"
                why = judge(kind, source, references[source.id], folder, lines[source.name], work)
                fault = ",".join(name for pattern, name in known if fnmatch.fnmatchcase(case, pattern))
                if why is None:
                    verdict = "XPASS" if fault else "PASS"
                else:
                    verdict = "XFAIL" if fault else "FAIL"
                counts[verdict] += 1
                if verdict == "XFAIL":
                    report.append(f"XFAIL {case} [{fault}]: {why}")
                elif verdict == "XPASS":
                    report.append(f"XPASS {case} [{fault}]: passes now; delete its line from "
                                  f"known_faults.txt")
                elif verdict == "FAIL":
                    report.append(f"FAIL  {case}: {why}")
        for line in sorted(report, key=lambda text: ("XFAIL" in text[:5], text)):
            print(line)
        failed = counts["FAIL"] + counts["XPASS"]
        print(f"conformance: {counts['PASS']} PASS, {counts['XFAIL']} XFAIL (known faults), "
              f"{counts['FAIL']} FAIL, {counts['XPASS']} XPASS")
        print(f"{counts['PASS'] + counts['XFAIL']} passed, {failed} failed")
        return 1 if failed else 0
    finally:
        if arguments.keep:
            print(f"conformance: work folder kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

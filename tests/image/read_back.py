"""Reads an image with another program's decoder and writes its pixels for the C++ tests.

usage: read_back.py IMAGE OUT [pil|magick]
OUT receives a line "WIDTH HEIGHT READER" and then the pixels as 8-bit red, green, blue, alpha, rows
from the top. 16-bit samples become their high byte. PIL reads by default; ImageMagick reads
what PIL cannot (16-bit psd) or when asked. Exits non-zero when the file is refused.
"""
import subprocess
import sys


def with_pil(path):
    from PIL import Image

    with Image.open(path) as im:
        im.load()
        if im.mode in ("I", "I;16", "I;16B", "I;16L"):
            values = im.getdata()
            im = Image.frombytes("L", im.size, bytes((v >> 8) & 0xFF for v in values))
        return im.size, im.convert("RGBA").tobytes()


def with_magick(path):
    frames = subprocess.run(
        ["identify", "-format", "%w %h\n", path], check=True, capture_output=True, text=True
    ).stdout.split("\n")
    # ImageMagick un-mattes the merged image of a psd with layers; the last layer holds the pixels.
    frame = len([f for f in frames if f]) - 1 if path.endswith(".psd") else 0
    size = frames[frame].split()
    width, height = int(size[0]), int(size[1])
    pixels = subprocess.run(
        ["convert", f"{path}[{frame}]", "-auto-orient", "-depth", "8", "RGBA:-"],
        check=True,
        capture_output=True,
    ).stdout
    return (width, height), pixels


def main():
    path, out = sys.argv[1], sys.argv[2]
    reader = sys.argv[3] if len(sys.argv) > 3 else "pil"
    if reader == "pil":
        try:
            size, pixels = with_pil(path)
        except Exception as error:  # noqa: BLE001 - any refusal falls through to ImageMagick
            if not path.endswith(".psd"):
                print(f"PIL refused {path}: {error}", file=sys.stderr)
                return 1
            reader = "magick"
    if reader == "magick":
        size, pixels = with_magick(path)
    if len(pixels) != size[0] * size[1] * 4:
        print(f"{path}: {len(pixels)} bytes for {size}", file=sys.stderr)
        return 1
    with open(out, "wb") as f:
        f.write(f"{size[0]} {size[1]} {reader}\n".encode())
        f.write(pixels)
    return 0


if __name__ == "__main__":
    sys.exit(main())

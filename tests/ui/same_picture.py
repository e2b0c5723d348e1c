#!/usr/bin/python3
"""Tells whether each converted file holds its own source's picture, read with PIL.

Arguments: pairs of paths, source then output. For each pair one line is printed:
"ok <output>" or "wrong <output>: <why>". The exit status is 0 only when every pair is ok.

An output matches its source when it has the same size and, over the source's opaque pixels,
its colours differ from the source's by at most MAX_MEAN_DIFFERENCE on average (DXT blocks lose
a little, another picture or a shifted one differs by far more).
"""
import sys

from PIL import Image

MAX_MEAN_DIFFERENCE = 12.0


def judge(source_path, output_path):
    source = Image.open(source_path).convert("RGBA")
    output = Image.open(output_path).convert("RGBA")
    if source.size != output.size:
        return "size %dx%d, source %dx%d" % (output.size + source.size)
    total = 0
    counted = 0
    for s, o in zip(source.getdata(), output.getdata()):
        if s[3] < 128:
            continue
        total += abs(s[0] - o[0]) + abs(s[1] - o[1]) + abs(s[2] - o[2])
        counted += 3
    mean = total / counted if counted else 0.0
    if mean > MAX_MEAN_DIFFERENCE:
        return "mean colour difference %.1f from its source" % mean
    return None


def main(arguments):
    if len(arguments) % 2 != 0:
        print("usage: same_picture.py SOURCE OUTPUT [SOURCE OUTPUT ...]")
        return 2
    all_ok = True
    for source_path, output_path in zip(arguments[0::2], arguments[1::2]):
        try:
            why = judge(source_path, output_path)
        except OSError as error:
            why = "unreadable: %s" % error
        if why is None:
            print("ok %s" % output_path)
        else:
            all_ok = False
            print("wrong %s: %s" % (output_path, why))
    return 0 if all_ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/python3
"""The Debian package made from a build tree, unpacked into a scratch root and used from there.

Makes the package with cpack over the build tree (nothing is built again), checks what it holds
and what it depends on, then runs the unpacked velmira-cli through its link in usr/bin: --help,
and a 64 x 64 RGBA png converted to tga and, with each producer, to dds, every output read back by
PIL. Last, the system-wide case: with the installation folder read-only for the user (as nobody
when run as root), velmira-cli starts from the installed Velmira.ini in a copy of the user's own
under XDG_CONFIG_HOME and leaves the installed one alone.

Usage: package_test.py BUILD_DIR SOURCE_DIR
"""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

from PIL import Image

PROGRAMS = ["velmira", "velmira-cli", "velmira-imaged", "s3tc", "nvdxt"]
COMMANDS = ["velmira", "velmira-cli"]
NOBODY = 65534

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, flush=True)
    return condition


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def make_package(build, work):
    out = os.path.join(work, "cpack")
    result = run(["cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out])
    if result.returncode != 0:
        sys.exit("cpack failed:\n" + result.stdout + result.stderr)
    debs = [name for name in os.listdir(out) if name.endswith(".deb")]
    if len(debs) != 1:
        sys.exit("cpack made %s, not one .deb" % debs)
    return os.path.join(out, debs[0])


def depends_of(deb):
    text = run(["dpkg-deb", "-f", deb, "Depends"]).stdout
    return {re.split(r"[ (]", entry.strip())[0] for entry in text.split(",") if entry.strip()}


def needed_packages(program):
    """Debian packages of the libraries the program names itself (its NEEDED entries)."""
    needed = re.findall(r"\(NEEDED\).*\[(.+)\]", run(["readelf", "-d", program]).stdout)
    listed = run(["ldd", program]).stdout
    paths = dict(re.findall(r"^\s*(\S+) => (\S+)", listed, re.M))
    # The dynamic loader, named when the C++ runtime is linked in, is listed by its path alone.
    paths.update((os.path.basename(path), path)
                 for path in re.findall(r"^\s*(/\S+) \(0x", listed, re.M))
    packages = {}
    for library in needed:
        path = paths.get(library)
        owner = run(["dpkg", "-S", os.path.realpath(path)]) if path else None
        if owner is None or owner.returncode != 0:
            owner = run(["dpkg", "-S", path]) if path else None
        packages[library] = owner.stdout.split(":")[0] if owner and owner.returncode == 0 else None
    return packages


def check_contents(deb, root):
    usr = os.path.join(root, "usr")
    private = os.path.join(usr, "libexec", "velmira")
    for program in PROGRAMS:
        path = os.path.join(private, program)
        check(os.access(path, os.X_OK), "%s is not installed in usr/libexec/velmira" % program)
    for command in COMMANDS:
        link = os.path.join(usr, "bin", command)
        check(os.path.islink(link) and not os.path.isabs(os.readlink(link)) and
              os.path.realpath(link) == os.path.join(private, command),
              "usr/bin/%s is not a relative link to the private folder" % command)

    depends = depends_of(deb)
    check("qt6-qpa-plugins" in depends, "Depends lacks the Qt platform plugins: %s" % depends)
    for program in PROGRAMS:
        path = os.path.join(private, program)
        missing = [line for line in run(["ldd", path]).stdout.splitlines() if "not found" in line]
        check(not missing, "%s: libraries not found: %s" % (program, missing))
        for library, package in needed_packages(path).items():
            check(package in depends,
                  "%s needs %s (package %s), which Depends does not name: %s" %
                  (program, library, package, sorted(depends)))

    desktop = os.path.join(usr, "share", "applications", "velmira.desktop")
    result = run(["desktop-file-validate", desktop])
    check(result.returncode == 0 and not result.stdout.strip(),
          "desktop-file-validate: " + result.stdout + result.stderr)
    entry = open(desktop, encoding="utf-8").read()
    check(re.search(r"^Exec=velmira$", entry, re.M), "the desktop entry does not start velmira")
    check(re.search(r"^Icon=velmira$", entry, re.M), "the desktop entry does not name its icon")
    icon = os.path.join(usr, "share", "icons", "hicolor", "256x256", "apps", "velmira.png")
    with Image.open(icon) as image:
        check(image.size == (256, 256), "the icon is %s, not 256 x 256" % (image.size,))

    mime = os.path.join(usr, "share", "mime")
    ElementTree.parse(os.path.join(mime, "packages", "velmira.xml"))
    result = run(["update-mime-database", "-V", mime])
    check(result.returncode == 0 and "velmira.xml" not in result.stderr,
          "update-mime-database refuses velmira.xml: " + result.stderr)
    types = open(os.path.join(mime, "globs2"), encoding="utf-8").read() \
        if os.path.exists(os.path.join(mime, "globs2")) else ""
    check("image/x-dds:*.dds" in types, "the MIME data does not map *.dds to image/x-dds")


def pixels(path):
    with Image.open(path) as image:
        return image.convert("RGBA")


def mean_difference(a, b):
    total = sum(abs(x - y) for pa, pb in zip(a.getdata(), b.getdata()) for x, y in zip(pa, pb))
    return total / (a.size[0] * a.size[1] * 4)


def convert(cli, source, out, options, **kwargs):
    result = run([cli] + options + ["-o", out, source], **kwargs)
    check(result.returncode == 0, "velmira-cli %s failed (%d): %s%s" %
          (" ".join(options), result.returncode, result.stdout, result.stderr))


def check_conversions(cli, source, work, **kwargs):
    reference = pixels(source)
    name = os.path.splitext(os.path.basename(source))[0]
    out = os.path.join(work, "tga")
    convert(cli, source, out, ["-f", "tga"], **kwargs)
    tga = os.path.join(out, name + ".tga")
    if check(os.path.exists(tga), "no tga output"):
        check(list(pixels(tga).getdata()) == list(reference.getdata()),
              "the tga output does not hold the source's pixels")
    for producer in ["s3", "nvidia"]:
        out = os.path.join(work, "dds-" + producer)
        convert(cli, source, out, ["-f", "dds", "--producer", producer, "--dxt", "dxt5"],
                **kwargs)
        dds = os.path.join(out, name + ".dds")
        if check(os.path.exists(dds), "no dds output from the %s producer" % producer):
            with Image.open(dds) as image:
                check(image.size == reference.size, "%s dds is %s" % (producer, image.size))
            difference = mean_difference(pixels(dds), reference)
            check(difference < 6, "%s dds differs from its source by %.2f on average" %
                  (producer, difference))


def check_read_only_installation(root, source, work):
    """A user who cannot write the installation folder gets a Velmira.ini of their own."""
    private = os.path.join(root, "usr", "libexec", "velmira")
    installed = os.path.join(private, "Velmira.ini")
    with open(installed, "wb") as file:
        file.write(b"$jpg_quality:\t\t\t\t77\r\n$default output format:\t\t\ttga\r\n#eof\r\n")
    user = os.path.join(work, "user")
    os.makedirs(user)
    environment = dict(os.environ, XDG_CONFIG_HOME=os.path.join(user, "config"), HOME=user)
    kwargs = {"env": environment}
    if os.geteuid() == 0:
        # Root writes anywhere: the user runs as nobody, who can reach the scratch root but not
        # write in it.
        for folder in [work, root]:
            os.chmod(folder, 0o755)
        os.chown(user, NOBODY, NOBODY)
        kwargs["user"] = NOBODY
        kwargs["group"] = NOBODY
        kwargs["extra_groups"] = []
    else:
        os.chmod(private, 0o555)
    cli = os.path.join(root, "usr", "bin", "velmira-cli")
    try:
        settings = run([cli, "--settings"], **kwargs)
        check(settings.returncode == 0, "velmira-cli --settings failed: " + settings.stderr)
        check("$jpg_quality:\t\t\t\t77\t" in settings.stdout,
              "the user's settings do not start from the installed Velmira.ini:\n" +
              settings.stdout)
        own = os.path.join(user, "config", "velmira", "Velmira.ini")
        check(os.path.exists(own), "no Velmira.ini of the user's own")
        source_copy = os.path.join(user, os.path.basename(source))
        shutil.copy(source, source_copy)
        if os.geteuid() == 0:
            os.chown(source_copy, NOBODY, NOBODY)
        out = os.path.join(user, "out")
        result = run([cli, "-o", out, source_copy], **kwargs)
        name = os.path.splitext(os.path.basename(source))[0]
        check(result.returncode == 0 and os.path.exists(os.path.join(out, name + ".tga")),
              "a user of a read-only installation cannot convert: %s%s" %
              (result.stdout, result.stderr))
        with open(installed, "rb") as file:
            check(file.read().startswith(b"$jpg_quality:\t\t\t\t77\r\n"),
                  "the installed Velmira.ini was rewritten")
    finally:
        os.chmod(private, stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    build, source_dir = sys.argv[1:]
    source = os.path.join(source_dir, "tests", "fixtures", "conformance", "rgba.png")
    with tempfile.TemporaryDirectory(prefix="velmira-package-") as work:
        deb = make_package(build, work)
        root = os.path.join(work, "root")
        result = run(["dpkg-deb", "-x", deb, root])
        if result.returncode != 0:
            sys.exit("dpkg-deb -x failed: " + result.stderr)
        check_contents(deb, root)

        cli = os.path.join(root, "usr", "bin", "velmira-cli")
        help_text = run([cli, "--help"])
        check(help_text.returncode == 0 and
              help_text.stdout.startswith("Usage: velmira-cli [OPTION]... FILE...\n"),
              "velmira-cli --help: %d %s" % (help_text.returncode, help_text.stdout[:200]))
        check_conversions(cli, source, work)
        # The installation folder is the one the link leads to: Velmira.ini is made there.
        check(os.path.exists(os.path.join(root, "usr", "libexec", "velmira", "Velmira.ini")),
              "velmira-cli did not keep Velmira.ini in its installation folder")
        check(not os.path.exists(os.path.join(root, "usr", "bin", "Velmira.ini")),
              "velmira-cli took usr/bin, where its link is, for its installation folder")

        check_read_only_installation(root, source, work)
    if failures:
        sys.exit("%d check(s) failed" % len(failures))
    print("package: every check passed")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Checks the package's copyright file: machine-readable (DEP-5) as Debian's own parser reads
it, every licence it names written out or pointed to, the project's licence the one its
AppStream file declares, and the third-party code inside the two binaries credited.

    check_copyright.py <copyright> <metainfo.xml>
"""
import re
import sys
import xml.etree.ElementTree as ET

from debian.copyright import Copyright, NotMachineReadableError

FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"

# (file in the package, who must be credited for it, under which licence)
THIRD_PARTIES = [
    ("usr/bin/glimmerton-tovan", "Niels Lohmann", "Expat"),
    ("usr/bin/glimmerton-tovan", "The OpenSSL Project Authors", "Apache-2.0"),
    ("usr/bin/glimmerton-tovan", "Free Software Foundation", "GPL-3+ with GCC-exception-3.1 exception"),
    ("usr/lib/glimmerton-tovan/libglimmerton-desktop.so", "Svelte Contributors", "Expat"),
    ("usr/lib/glimmerton-tovan/libglimmerton-desktop.so", "MarkedJS", "Expat"),
    ("usr/lib/glimmerton-tovan/libglimmerton-desktop.so", "Niels Lohmann", "Expat"),
]


def licences(synopsis: str) -> list[str]:
    """The licence names of an expression such as "A and B or C"."""
    return [name.strip() for name in re.split(r"\s+(?:and|or)\s+", synopsis) if name.strip()]


def main(argv: list[str]) -> int:
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    problems = []
    with open(argv[1], encoding="utf-8") as text:
        try:
            copyright = Copyright(text, strict=True)
        except (NotMachineReadableError, ValueError) as error:
            print(f"not DEP-5: {error}", file=sys.stderr)
            return 1
    if copyright.header.format != FORMAT:
        problems.append(f"Format is {copyright.header.format!r}")

    # Every licence named is either written out in its Files paragraph or has its own.
    written = {p.license.synopsis for p in copyright.all_license_paragraphs() if p.license.text}
    for paragraph in copyright.all_files_paragraphs():
        for name in licences(paragraph.license.synopsis):
            if name not in written and not (paragraph.license.synopsis == name and paragraph.license.text):
                problems.append(f"{' '.join(paragraph.files)}: licence {name!r} has no text")

    metainfo = ET.parse(argv[2]).getroot()
    project = copyright.find_files_paragraph("usr/share/applications/io.glimmerton.tovan.desktop")
    if project is None or project.license.synopsis != metainfo.findtext("project_license"):
        problems.append(f"the project's own files are not under {metainfo.findtext('project_license')}")
    metadata = copyright.find_files_paragraph("usr/share/metainfo/io.glimmerton.tovan.metainfo.xml")
    if metadata is None or metadata.license.synopsis != metainfo.findtext("metadata_license"):
        problems.append(f"the metainfo is not under its metadata licence {metainfo.findtext('metadata_license')}")

    for path, holder, licence in THIRD_PARTIES:
        paragraph = copyright.find_files_paragraph(path)
        if paragraph is None:
            problems.append(f"{path}: no paragraph")
            continue
        if holder not in paragraph.copyright:
            problems.append(f"{path}: {holder} is not credited")
        if licence not in licences(paragraph.license.synopsis):
            problems.append(f"{path}: {licence} is not among its licences")

    for problem in problems:
        print(problem, file=sys.stderr)
    if not problems:
        print(f"DEP-5: {len(list(copyright.all_files_paragraphs()))} Files paragraphs, licences: "
              + ", ".join(sorted(written)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

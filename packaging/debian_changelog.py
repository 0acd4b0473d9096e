#!/usr/bin/env python3
"""Writes the Debian changelog (changelog.gz) from the AppStream file's release list, so
that each release's notes are written once, in the metainfo.

    debian_changelog.py METAINFO PACKAGE MAINTAINER OUTPUT
"""
import datetime
import email.utils
import gzip
import sys
import textwrap
import xml.etree.ElementTree as ET

WIDTH = 80


def debian_version(appstream_version: str) -> str:
    # Debian orders "~" before anything, so 0.3.0~rc.2 sorts before the final 0.3.0.
    return appstream_version.replace("-", "~")


def release_date(release: ET.Element) -> datetime.datetime:
    if release.get("date"):
        day = datetime.date.fromisoformat(release.get("date")[:10])
        return datetime.datetime(day.year, day.month, day.day, tzinfo=datetime.timezone.utc)
    if release.get("timestamp"):
        return datetime.datetime.fromtimestamp(int(release.get("timestamp")), datetime.timezone.utc)
    raise ValueError(f"release {release.get('version')} has no date")


def notes(release: ET.Element) -> list[str]:
    """One item per paragraph and per list item of the release's description."""
    description = release.find("description")
    if description is None:
        return [f"Release {release.get('version')}."]
    items = []
    for element in description.iter():
        if element.tag in ("p", "li"):
            text = " ".join("".join(element.itertext()).split())
            if text:
                items.append(text)
    return items or [f"Release {release.get('version')}."]


def entry(package: str, maintainer: str, release: ET.Element) -> str:
    version = release.get("version")
    if not version:
        raise ValueError("a release without a version")
    lines = [f"{package} ({debian_version(version)}) unstable; urgency=medium", ""]
    for item in notes(release):
        lines += textwrap.wrap(item, WIDTH, initial_indent="  * ", subsequent_indent="    ")
    lines += ["", f" -- {maintainer}  {email.utils.format_datetime(release_date(release))}"]
    return "\n".join(lines) + "\n"


def main(argv: list[str]) -> int:
    if len(argv) != 5:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    metainfo, package, maintainer, output = argv[1:]
    releases = ET.parse(metainfo).getroot().findall("./releases/release")
    if not releases:
        print(f"{metainfo}: no releases to make a changelog of", file=sys.stderr)
        return 1
    try:
        text = "\n".join(entry(package, maintainer, release) for release in releases)
    except ValueError as error:
        print(f"{metainfo}: {error}", file=sys.stderr)
        return 1
    # No name and no time in the gzip header, so the same notes give the same bytes.
    with open(output, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw,
                                                  compresslevel=9, mtime=0) as out:
        out.write(text.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

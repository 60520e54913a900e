#!/usr/bin/env python3
"""Holds every library's include lines to the floors written in docs/architecture.md.

Usage: layer_order.py [--root DIR] [--doc FILE]

Reads the fenced block marked `floors` in the document (the section "Floors" of
docs/architecture.md; the format is described there), then every `#include "..."` of the
libraries it names (their tests/ and testing/ folders excepted), and fails naming file, line
and the rule broken when an include goes up a floor, between two folders of one floor that
the list does not join with an arrow, from a folder the list does not name, or from a library
into one that is not below it.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")
SKIPPED_FOLDERS = {"tests", "testing"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


class FloorsError(Exception):
    pass


class Library:
    def __init__(self, name, directory, line):
        self.name = name
        self.directory = directory.rstrip("/")
        self.line = line
        self.floors = []      # lists of folder names, bottom up ("." is the library's top)
        self.arrows = set()   # (from, to) pairs of level folders allowed to include
        self.level = None     # the library's floor among the libraries

    def floor_of(self, folder):
        for index, names in enumerate(self.floors):
            if folder in names:
                return index
        return None


def folder_name(text):
    return "." if text == "." else text.rstrip("/")


def read_floors(doc):
    """The libraries, in the order of the `libraries:` line, from the document's block."""
    try:
        with open(doc, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise FloorsError(f"{doc}: cannot read: {e}")
    block = None
    for number, line in enumerate(lines, 1):
        if block is None:
            if line.strip() == "```floors":
                block = []
            continue
        if line.strip() == "```":
            break
        block.append((number, line))
    else:
        if block is None:
            raise FloorsError(f"{doc}: no ```floors block")
        raise FloorsError(f"{doc}: the ```floors block is not closed")

    libraries = {}
    order = None
    current = None
    for number, line in block:
        text = line.split("#", 1)[0].rstrip()
        if not text.strip():
            continue
        where = f"{doc}:{number}"
        if text.startswith("libraries:"):
            order = [part.split() for part in text[len("libraries:"):].split("<")]
            continue
        if not text[0].isspace():
            parts = text.split("=")
            if len(parts) != 2 or len(parts[0].split()) != 1 or len(parts[1].split()) != 1:
                raise FloorsError(f"{where}: expected 'name = directory': {text.strip()}")
            current = Library(parts[0].strip(), parts[1].strip(), number)
            if current.name in libraries:
                raise FloorsError(f"{where}: library {current.name} named twice")
            libraries[current.name] = current
            continue
        if current is None:
            raise FloorsError(f"{where}: a floor before any library: {text.strip()}")
        if "->" in text:
            parts = [p.strip() for p in text.split("->")]
            if len(parts) != 2 or len(parts[0].split()) != 1 or len(parts[1].split()) != 1:
                raise FloorsError(f"{where}: expected 'folder/ -> folder/': {text.strip()}")
            current.arrows.add((folder_name(parts[0]), folder_name(parts[1])))
            continue
        names = [folder_name(part) for part in text.split()]
        for name in names:
            if current.floor_of(name) is not None:
                raise FloorsError(f"{where}: folder {name} named twice in {current.name}")
        current.floors.append(names)

    if order is None:
        raise FloorsError(f"{doc}: no 'libraries:' line in the floors block")
    for level, names in enumerate(order):
        for name in names:
            if name not in libraries:
                raise FloorsError(f"{doc}: library {name} of the 'libraries:' line has no floors")
            libraries[name].level = level
    for library in libraries.values():
        if library.level is None:
            raise FloorsError(f"{doc}:{library.line}: library {library.name} is not on the 'libraries:' line")
        if not library.floors:
            raise FloorsError(f"{doc}:{library.line}: library {library.name} lists no floors")
        for a, b in library.arrows:
            fa, fb = library.floor_of(a), library.floor_of(b)
            if fa is None or fb is None or fa != fb:
                raise FloorsError(f"{doc}: {library.name}: the arrow {a}/ -> {b}/ must join two folders of one floor")
    return libraries


def locate(libraries, root, path):
    """(library, folder) of a file path relative to root, or (None, None) outside them."""
    best = None
    for library in libraries.values():
        prefix = library.directory + "/"
        if path.startswith(prefix) and (best is None or len(prefix) > len(best.directory) + 1):
            best = library
    if best is None:
        return None, None
    rest = path[len(best.directory) + 1:].split("/")
    return best, ("." if len(rest) == 1 else rest[0])


def resolve(libraries, root, source, target):
    """The file path (relative to root) an include names, or None when it is not ours."""
    local = os.path.normpath(os.path.join(os.path.dirname(source), target))
    if os.path.isfile(os.path.join(root, local)):
        return local
    # Libraries are included by their directory's last name ("libcore/...", "libbase/...").
    first = target.split("/", 1)[0]
    for library in libraries.values():
        if os.path.basename(library.directory) == first:
            return os.path.normpath(os.path.join(os.path.dirname(library.directory), target))
    return None


def check(root, libraries):
    faults = []
    for library in sorted(libraries.values(), key=lambda l: l.directory):
        base = os.path.join(root, library.directory)
        if not os.path.isdir(base):
            faults.append(f"{library.directory}: library {library.name} has no such directory")
            continue
        for directory, folders, files in os.walk(base):
            folders[:] = sorted(f for f in folders if f not in SKIPPED_FOLDERS and not f.startswith("."))
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                source = os.path.relpath(os.path.join(directory, name), root)
                owner, folder = locate(libraries, root, source)
                if owner is not library:
                    continue  # a library nested in this one's directory checks it
                faults.extend(check_file(root, libraries, source, owner, folder))
    return faults


def check_file(root, libraries, source, library, folder):
    faults = []
    floor = library.floor_of(folder)
    try:
        with open(os.path.join(root, source), encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError as e:
        return [f"{source}: cannot read: {e}"]
    for number, line in enumerate(lines, 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        target = resolve(libraries, root, source, match.group(1))
        if target is None:
            continue  # a generated or outside file
        to_library, to_folder = locate(libraries, root, target)
        if to_library is None:
            continue
        where = f"{source}:{number}: #include \"{match.group(1)}\""
        if to_library is not library:
            if to_library.level >= library.level:
                faults.append(f"{where}: {library.name} may not include {to_library.name} (not below it)")
            continue
        if to_folder == folder:
            continue
        if floor is None:
            faults.append(f"{where}: folder {folder}/ of {library.name} is not in the floors list")
            continue
        to_floor = library.floor_of(to_folder)
        if to_floor is None:
            faults.append(f"{where}: folder {to_folder}/ of {library.name} is not in the floors list")
        elif to_floor > floor:
            faults.append(f"{where}: {folder}/ may not include {to_folder}/ (a floor up)")
        elif to_floor == floor and (folder, to_folder) not in library.arrows:
            faults.append(f"{where}: {folder}/ may not include {to_folder}/ (same floor, no arrow)")
    return faults


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Check include lines against the floors list.")
    parser.add_argument("--root", default=os.path.normpath(os.path.join(here, "..", "..", "..")))
    parser.add_argument("--doc", default=None, help="the document with the floors (default docs/architecture.md)")
    args = parser.parse_args()
    doc = args.doc or os.path.join(args.root, "docs", "architecture.md")
    try:
        libraries = read_floors(doc)
    except FloorsError as e:
        print(f"LayerOrder: {e}")
        return 2
    faults = check(args.root, libraries)
    for fault in faults:
        print(fault)
    if faults:
        print(f"LayerOrder: {len(faults)} include(s) against the floors of {doc}")
        return 1
    print(f"LayerOrder: every include keeps the floors of {doc}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

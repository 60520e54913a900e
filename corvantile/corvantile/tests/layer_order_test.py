#!/usr/bin/env python3
"""Runs layer_order.py on small fixture trees: each bad include must fail the check with its
file and line named, and the allowed ones must pass. Exits 1 naming the case that went wrong."""

import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "layer_order.py")

DOC = """# Architecture

```floors
libraries: base < core < server tool
base = lib/base
  .
core = lib/core
  low/
  left/ right/
  left/ -> right/
  top/
server = app/server
  work/
  .
tool = app/tool
  .
```
"""

# A clean tree: every kind of allowed include once.
CLEAN = {
    "lib/base/b.h": "",
    "lib/base/b.cpp": '#include "base/b.h"\n',
    "lib/core/low/l.h": '#include "base/b.h"\n#include "core/low/l2.h"\n',
    "lib/core/low/l2.h": "",
    "lib/core/left/a.h": '#include "core/low/l.h"\n#include "core/right/r.h"\n',
    "lib/core/right/r.h": '#include "core/low/l.h"\n',
    "lib/core/top/t.cpp": '#include "core/left/a.h"\n#include <vector>\n#include "generated.inc"\n',
    "lib/core/tests/t_test.cpp": '#include "server/s.h"\n',  # tests are not checked
    "app/server/s.h": '#include "core/top/t.h"\n#include "server/work/w.h"\n',
    "app/server/work/w.h": '#include "core/low/l.h"\n',
    "app/tool/u.cpp": '#include "u.h"\n#include "core/top/t.h"\n',
    "app/tool/u.h": "",
}

# (name, file, its text, what the report must hold): each breaks one rule.
BAD = [
    ("a floor up", "lib/core/low/l2.h", '\n#include "core/top/t.h"\n', "lib/core/low/l2.h:2:"),
    ("level without an arrow", "lib/core/right/r.h", '#include "core/left/a.h"\n', "lib/core/right/r.h:1:"),
    ("a library up", "lib/base/b.cpp", '#include "core/low/l.h"\n', "lib/base/b.cpp:1:"),
    ("level libraries", "app/tool/u.h", '#include "server/s.h"\n', "app/tool/u.h:1:"),
    ("the top of a library into its folder", "app/server/work/w.h", '#include "server/s.h"\n',
     "app/server/work/w.h:1:"),
    ("a folder not in the list", "lib/core/extra/x.cpp", '#include "core/low/l.h"\n', "lib/core/extra/x.cpp:1:"),
]


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
    os.makedirs(os.path.join(root, "docs"), exist_ok=True)
    with open(os.path.join(root, "docs", "architecture.md"), "w", encoding="utf-8") as f:
        f.write(DOC)


def run(root):
    result = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def main():
    failures = []
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, CLEAN)
        code, output = run(root)
        if code != 0:
            failures.append(f"clean tree: exit {code}, expected 0:\n{output}")
    for name, path, text, expected in BAD:
        with tempfile.TemporaryDirectory() as root:
            files = dict(CLEAN)
            files[path] = text
            write_tree(root, files)
            code, output = run(root)
            faults = [line for line in output.splitlines() if line.startswith(expected)]
            if code != 1 or len(faults) != 1:
                failures.append(f"{name}: exit {code} and {len(faults)} line(s) naming {expected}, "
                                f"expected exit 1 and one:\n{output}")
    # A document without the block is an error of its own (exit 2), never a pass.
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, CLEAN)
        with open(os.path.join(root, "docs", "architecture.md"), "w", encoding="utf-8") as f:
            f.write("# Architecture\n")
        code, output = run(root)
        if code != 2:
            failures.append(f"no floors block: exit {code}, expected 2:\n{output}")
    for failure in failures:
        print(failure)
    print(f"layer_order_test: {len(failures)} case(s) failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

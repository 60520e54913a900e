#!/usr/bin/env python3
"""Runs no_direct_os_calls.sh on small objects compiled here: each way of reaching files past
the platform layer must fail the check with the object and what it uses named, the allow-list
must let through exactly the functions it names for its object, and a clean object must pass.
Usage: no_direct_os_calls_test.py --compiler <c++> --control <libbase objects>
Exits 1 naming the case that went wrong."""

import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "no_direct_os_calls.sh")

# (name, source, allow-list, 1 when the check must fail, texts the report must hold,
#  texts it must not hold)
CASES = [
    ("clean", '#include <string>\nstd::string Name(const std::string& a) { return a + "/x"; }\n',
     None, 0, ["1 object files checked"], ["FAIL"]),
    ("stdio open", '#include <cstdio>\nint Lines(const char* p) {\n'
     '  FILE* f = std::fopen(p, "r"); if (!f) return 0; int n = std::fgetc(f); std::fclose(f); return n; }\n',
     None, 1, ["calls the operating system's file functions directly: ", "fopen", "fclose"], []),
    ("stdio on a descriptor", '#include <stdio.h>\nint Wrap(int fd) { return ::fdopen(fd, "r") != nullptr; }\n',
     None, 1, ["fdopen"], []),
    ("std::filesystem walk", '#include <filesystem>\n#include <string>\n'
     'int Count(const std::string& d) { std::error_code ec; int n = 0;\n'
     '  for (std::filesystem::directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec)) ++n;\n'
     '  return n; }\n',
     None, 1, ["uses the C++ library's file access: std::filesystem"], []),
    ("input file stream", '#include <fstream>\n#include <string>\n'
     'int First(const std::string& p) { std::ifstream in(p); return in.get(); }\n',
     None, 1, ["uses the C++ library's file access: ", "std::ifstream"], []),
    ("output file stream", '#include <fstream>\n#include <string>\n'
     'int Put(const std::string& p) { std::ofstream out(p); out << "x"; return out.good(); }\n',
     None, 1, ["uses the C++ library's file access: ", "std::ofstream"], []),
    ("allowed in part", '#include <fcntl.h>\n#include <unistd.h>\n'
     'int Make(const char* p) { int fd = ::open(p, O_RDONLY); ::unlink(p); return fd; }\n',
     "fixture.dir/allowed_in_part.cpp.o open | a reason\n", 1, ["directly: unlink"], ["open"]),
    ("allowed whole", '#include <fcntl.h>\n#include <unistd.h>\n'
     'int Make(const char* p) { int fd = ::open(p, O_RDONLY); ::unlink(p); return fd; }\n',
     "fixture.dir/allowed_whole.cpp.o open unlink | a reason\n", 0, ["1 object files checked"], ["FAIL"]),
    ("allowed for another object", '#include <unistd.h>\nint Drop(const char* p) { return ::unlink(p); }\n',
     "fixture.dir/other_allowed_for_another_object.cpp.o unlink | a reason\n", 1, ["directly: unlink"], []),
]


def main():
    args = sys.argv[1:]
    if len(args) < 4 or args[0] != "--compiler" or args[2] != "--control":
        print(__doc__)
        return 2
    compiler, control = args[1], args[3:]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        folder = os.path.join(tmp, "fixture.dir")
        os.mkdir(folder)
        for name, source, allowed, must_fail, present, absent in CASES:
            stem = name.replace(" ", "_").replace(":", "")
            cpp = os.path.join(folder, stem + ".cpp")
            obj = cpp + ".o"
            with open(cpp, "w", encoding="utf-8") as out:
                out.write(source)
            built = subprocess.run([compiler, "-std=c++20", "-O0", "-c", cpp, "-o", obj],
                                   capture_output=True, text=True)
            if built.returncode != 0:
                failures.append(f"{name}: the fixture does not compile:\n{built.stderr}")
                continue
            env = dict(os.environ)
            env.pop("NO_DIRECT_OS_CALLS_ALLOWED", None)
            if allowed is not None:
                env["NO_DIRECT_OS_CALLS_ALLOWED"] = allowed
            run = subprocess.run(["sh", CHECK, "--control", *control, "--check", obj],
                                 capture_output=True, text=True, env=env)
            report = run.stdout + run.stderr
            if (run.returncode != 0) != bool(must_fail):
                failures.append(f"{name}: exit {run.returncode}, expected {'a failure' if must_fail else 'a pass'}:\n"
                                f"{report}")
                continue
            lines = [line for line in report.splitlines() if stem in line] if must_fail else [report]
            text = "\n".join(lines)
            for wanted in present:
                if wanted not in text:
                    failures.append(f"{name}: the report lacks {wanted!r}:\n{report}")
            for unwanted in absent:
                # "open" must not be named as a call; the object's own path may hold the word.
                named = text.split("directly:", 1)[1] if "directly:" in text else text
                if unwanted in named.split() or (unwanted == "FAIL" and "FAIL" in text):
                    failures.append(f"{name}: the report names {unwanted!r}:\n{report}")
    for failure in failures:
        print("FAIL: " + failure)
    print(f"{len(CASES)} cases, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Every test's name begins with the folder of tests/ that registers it and a
dot, and the test carries that folder's name among its labels, so that
`ctest -R '^rights\\.'` and `ctest -L rights` both select the rights tests and
nothing else. A test registered by tests/CMakeLists.txt itself belongs to
the folder "tests".

    CheckTestNames.py check CTEST BINARY_DIR SOURCE_DIR
        reads the tests of the build tree BINARY_DIR as ctest lists them and
        fails, naming each test, where a name or a label breaks the rule
    CheckTestNames.py selftest CMAKE CTEST
        builds a small project whose tests break the rule in each way and
        fails unless `check` refuses exactly those

The folder comes from where the test was registered: the listfile of an
add_test, or, for the tests that GoogleTest's discovery adds (ctest records
no listfile for those), the folder of the build tree they run in. The
stand-in `<target>_NOT_BUILT` that the discovery adds for a test program
that is not built (the sanitizer build leaves some out) is no test and is
passed over.
"""
import json
import os
import subprocess
import sys
import tempfile


def below(path, root):
    """The parts of path below root, or None when path is not inside it."""
    relative = os.path.relpath(os.path.realpath(path), os.path.realpath(root))
    if relative == os.curdir:
        return []
    if relative.startswith(os.pardir):
        return None
    return relative.split(os.sep)


def folder_of(test, graph, binary_dir, source_dir):
    """The folder of tests/ that registers test, or None when neither its
    listfile nor its working folder lies in tests/."""
    node = test.get("backtrace")
    if node is not None:
        # The outermost frame is the listfile of the directory that called add_test.
        while graph["nodes"][node].get("parent") is not None:
            node = graph["nodes"][node]["parent"]
        parts = below(graph["files"][graph["nodes"][node]["file"]], os.path.join(source_dir, "tests"))
        if parts is not None:
            return parts[0] if len(parts) > 1 else "tests"
        return None
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    working = properties.get("WORKING_DIRECTORY")
    if working is None:
        return None
    parts = below(working, os.path.join(binary_dir, "tests"))
    if parts is None:
        return None
    return parts[0] if parts else "tests"


def refusals(ctest, binary_dir, source_dir):
    """One line for each test of binary_dir that breaks the rule."""
    listing = subprocess.run([ctest, "--test-dir", binary_dir, "--show-only=json-v1"],
                             capture_output=True, text=True)
    if listing.returncode != 0:
        return ["ctest could not list the tests of {}: {}".format(binary_dir, listing.stderr.strip())]
    tree = json.loads(listing.stdout)
    tests = tree.get("tests", [])
    if not tests:
        return ["ctest lists no tests in {}".format(binary_dir)]
    lines = []
    for test in tests:
        name = test["name"]
        if name.endswith("_NOT_BUILT"):
            continue
        folder = folder_of(test, tree["backtraceGraph"], binary_dir, source_dir)
        if folder is None:
            lines.append("{}: registered outside tests/, so it has no folder to begin with".format(name))
            continue
        shown = "tests/" if folder == "tests" else "tests/{}/".format(folder)
        if not name.startswith(folder + "."):
            lines.append("{}: registered in {}, but its name does not begin with '{}.'".format(
                name, shown, folder))
        labels = next((p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"), [])
        if folder not in labels:
            lines.append("{}: registered in {}, but it lacks the label '{}'".format(name, shown, folder))
    return lines


def check(ctest, binary_dir, source_dir):
    lines = refusals(ctest, binary_dir, source_dir)
    for line in lines:
        print(line, file=sys.stderr)
    if lines:
        print("{} test(s) break the rule: a test's name begins with its folder of tests/ and a dot, "
              "and the test carries the folder's name as a label (tests/CMakeLists.txt adds it)"
              .format(len(lines)), file=sys.stderr)
        return 1
    return 0


# A project shaped like ours: tests/CMakeLists.txt labels each folder as ours
# does; rights/ keeps the rule, stray/ breaks it in every way a name can and
# bare/ lacks its label.
FIXTURE = {
    "CMakeLists.txt": """cmake_minimum_required(VERSION 3.25)
project(fixture NONE)
enable_testing()
add_subdirectory(tests)
add_test(NAME top.OutsideTests COMMAND true)
""",
    "tests/CMakeLists.txt": """foreach(area rights stray)
  add_subdirectory(${area})
  set_property(DIRECTORY ${area} APPEND PROPERTY LABELS ${area})
endforeach()
add_subdirectory(bare)
add_test(NAME tests.TheCheck COMMAND true)
set_tests_properties(tests.TheCheck PROPERTIES LABELS tests)
add_test(NAME TheCheckUnnamed COMMAND true)
set_tests_properties(TheCheckUnnamed PROPERTIES LABELS tests)
""",
    "tests/rights/CMakeLists.txt": """add_test(NAME rights.ByHand COMMAND true)
add_test(NAME rights.Labelled COMMAND true)
set_tests_properties(rights.Labelled PROPERTIES LABELS "e2e;kill")
# As GoogleTest's discovery adds tests: no listfile, the folder's build tree.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/discovered.cmake
     "add_test([=[rights.Discovered.Case]=] true)\\n"
     "set_tests_properties([=[rights.Discovered.Case]=] PROPERTIES WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})\\n"
     "add_test(pravoly_rights_tests_NOT_BUILT pravoly_rights_tests_NOT_BUILT)\\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/discovered.cmake)
""",
    "tests/bare/CMakeLists.txt": """add_test(NAME bare.Case COMMAND true)
""",
    "tests/stray/CMakeLists.txt": """add_test(NAME NoPrefix COMMAND true)
add_test(NAME rights.OtherFolder COMMAND true)
add_test(NAME strayExtra.Case COMMAND true)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/discovered.cmake
     "add_test([=[Discovered.Case]=] true)\\n"
     "set_tests_properties([=[Discovered.Case]=] PROPERTIES WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})\\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/discovered.cmake)
""",
}

EXPECTED = [
    "top.OutsideTests: registered outside tests/, so it has no folder to begin with",
    "TheCheckUnnamed: registered in tests/, but its name does not begin with 'tests.'",
    "NoPrefix: registered in tests/stray/, but its name does not begin with 'stray.'",
    "rights.OtherFolder: registered in tests/stray/, but its name does not begin with 'stray.'",
    "strayExtra.Case: registered in tests/stray/, but its name does not begin with 'stray.'",
    "Discovered.Case: registered in tests/stray/, but its name does not begin with 'stray.'",
    "bare.Case: registered in tests/bare/, but it lacks the label 'bare'",
]


def selftest(cmake, ctest):
    with tempfile.TemporaryDirectory(prefix="pravoly-test-names-") as work:
        source = os.path.join(work, "source")
        binary = os.path.join(work, "build")
        for path, text in FIXTURE.items():
            os.makedirs(os.path.dirname(os.path.join(source, path)), exist_ok=True)
            with open(os.path.join(source, path), "w") as out:
                out.write(text)
        configured = subprocess.run([cmake, "-S", source, "-B", binary], capture_output=True, text=True)
        if configured.returncode != 0:
            print("the fixture project did not configure:\n" + configured.stderr, file=sys.stderr)
            return 1
        found = refusals(ctest, binary, source)
        failed = 0
        for line in EXPECTED:
            if line not in found:
                print("the check did not refuse: " + line, file=sys.stderr)
                failed = 1
        for line in found:
            if line not in EXPECTED:
                print("the check refused what keeps the rule: " + line, file=sys.stderr)
                failed = 1
        return failed


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "check":
        sys.exit(check(sys.argv[2], sys.argv[3], sys.argv[4]))
    if len(sys.argv) == 4 and sys.argv[1] == "selftest":
        sys.exit(selftest(sys.argv[2], sys.argv[3]))
    print("usage: {0} check CTEST BINARY_DIR SOURCE_DIR | selftest CMAKE CTEST".format(sys.argv[0]),
          file=sys.stderr)
    sys.exit(2)

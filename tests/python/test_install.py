"""Where the package finds libir_pcd.so: installed beside it, in the build tree, or where
IR_PCD_LIBRARY names it."""

import json
import os
import pathlib
import subprocess
import sys

import pytest

import ir_pcd

BUILD = pathlib.Path(os.environ.get("IR_PCD_BUILD_DIR", ""))

SCRIPT = """
import json, sys
import ir_pcd, ir_pcd.pillow
from PIL import Image
picture = sys.argv[1]
with Image.open(picture) as image:
    size = image.size
print(json.dumps({"package": ir_pcd.__file__, "library": ir_pcd.library_path,
                  "sum": int(ir_pcd.read(picture, "base").sum(dtype="uint64")), "size": size,
                  "path": sys.path}))
"""


def bare_environment(**variables):
    """Nothing of the build or the tests: no library path, no IR_PCD_LIBRARY. Sanitizer builds
    keep their run-time preload."""
    environment = {"PATH": "/usr/bin:/bin", "PYTHONNOUSERSITE": "1",
                   "PYTHONDONTWRITEBYTECODE": "1"}
    for kept in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        if kept in os.environ:
            environment[kept] = os.environ[kept]
    if "IR_PCD_PYTHON_PRELOAD" in os.environ:
        environment["LD_PRELOAD"] = os.environ["IR_PCD_PYTHON_PRELOAD"]
    environment.update(variables)
    return environment


def run_python(environment, cwd, *arguments):
    return subprocess.run([sys.executable, *arguments], env=environment, cwd=cwd,
                          capture_output=True, text=True)


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    if not (BUILD / "cmake_install.cmake").is_file():
        pytest.fail("IR_PCD_BUILD_DIR must name the build tree (the CTest test sets it)")
    prefix = tmp_path_factory.mktemp("prefix")
    # The library's rules sit at the top of the build tree; only those and the package's run.
    for script, local in ((BUILD / "cmake_install.cmake", True),
                          (BUILD / "python" / "cmake_install.cmake", False)):
        command = ["cmake", f"-DCMAKE_INSTALL_PREFIX={prefix}"]
        if local:
            command.append("-DCMAKE_INSTALL_LOCAL_ONLY=1")
        subprocess.run([*command, "-P", str(script)], check=True, capture_output=True)
    return prefix


def test_installed_package_finds_the_installed_library(prefix, pictures, tmp_path):
    site = prefix / "lib" / "python3" / "dist-packages"
    assert (site / "ir_pcd" / "__init__.py").is_file()
    assert (site / "ir_pcd" / "pillow.py").is_file()
    completed = run_python(bare_environment(PYTHONPATH=str(site)), tmp_path, "-c", SCRIPT,
                           str(pictures["base"]))
    assert completed.returncode == 0, completed.stderr
    found = json.loads(completed.stdout)
    assert found["package"].startswith(str(site))
    assert found["library"].startswith(str(prefix / "lib"))
    assert os.path.samefile(found["library"], prefix / "lib" / "libir_pcd.so.1")
    assert found["sum"] == int(ir_pcd.read(pictures["base"], "base").sum(dtype="uint64"))
    assert found["size"] == [768, 512]
    source = pathlib.Path(__file__).resolve().parents[2]
    for entry in found["path"]:
        for elsewhere in (BUILD / "python", source / "python", source / "tests"):
            assert not pathlib.Path(entry).is_relative_to(elsewhere), entry


def test_build_tree_copy_finds_the_build_library():
    assert "IR_PCD_LIBRARY" not in os.environ
    assert pathlib.Path(ir_pcd.__file__).is_relative_to(BUILD / "python")
    assert os.path.samefile(ir_pcd.library_path, BUILD / "libir_pcd.so.1")


def test_ir_pcd_library_names_the_library(prefix, tmp_path):
    site = str(prefix / "lib" / "python3" / "dist-packages")
    named = str(BUILD / "libir_pcd.so.1")
    completed = run_python(
        bare_environment(PYTHONPATH=site, IR_PCD_LIBRARY=named), tmp_path, "-c",
        "import ir_pcd; print(ir_pcd.library_path)")
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout.strip() == named

    missing = str(tmp_path / "libir_pcd.so.1")
    completed = run_python(
        bare_environment(PYTHONPATH=site, IR_PCD_LIBRARY=missing), tmp_path, "-c",
        "import ir_pcd")
    assert completed.returncode != 0
    assert f"ImportError: ir_pcd cannot load libir_pcd.so; IR_PCD_LIBRARY names: {missing}" in (
        completed.stderr)

    completed = run_python(
        bare_environment(PYTHONPATH=site, IR_PCD_LIBRARY="libz.so.1"), tmp_path, "-c",
        "import ir_pcd")
    assert "ImportError: libz.so.1 is not libir_pcd.so: it has no qmxOpen" in completed.stderr

"""Runs files of the Python package's tests with pytest, or reports them skipped (exit 77) when
this Python lacks numpy, PIL or pytest."""

import importlib.util
import sys

SKIPPED = 77

missing = [name for name in ("numpy", "PIL", "pytest") if importlib.util.find_spec(name) is None]
if missing:
    print(
        f"skipped: {sys.executable} has no {', '.join(missing)}; scripts/setup.sh installs "
        "python3-numpy, python3-pil and python3-pytest"
    )
    sys.exit(SKIPPED)

import os  # noqa: E402

import pytest  # noqa: E402

# Under the sanitizers this interpreter was started with their run-time preloaded. The programs
# the tests start (pcdtool) carry their own, so only the Python processes they start get it.
preload = os.environ.pop("LD_PRELOAD", None)
if preload:
    os.environ["IR_PCD_PYTHON_PRELOAD"] = preload

sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", *sys.argv[1:]]))

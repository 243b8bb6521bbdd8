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

import pytest  # noqa: E402

sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", *sys.argv[1:]]))

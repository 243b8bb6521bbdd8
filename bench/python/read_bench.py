"""What a 16Base read through the Python package costs next to `pcdtool convert` to PPM.

    PYTHONPATH=build/normal/python /usr/bin/python3 bench/python/read_bench.py \\
        --pcdtool build/normal/tools/pcdtool/pcdtool [--picture IMG.PCD] [--repeat 15]

Without --picture it times pcdtool's 16Base sample. Prints the fastest and the median wall time
of each way of reading, and how the Python read compares with pcdtool (the target: within 10%).
A benchmark, run by hand; no test runs it.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import ir_pcd


def timed(action, repeat):
    action()  # warm the page cache and the toolkit's tables
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pcdtool", required=True, help="the built pcdtool")
    parser.add_argument("--picture", help="an Image Pac holding 16Base (default: the sample)")
    parser.add_argument("--repeat", type=int, default=15)
    arguments = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        picture = arguments.picture
        if picture is None:
            picture = os.path.join(scratch, "sample.pcd")
            subprocess.run([arguments.pcdtool, "sample", "--highest", "16base", picture],
                           check=True, stdout=subprocess.DEVNULL)
        ppm = os.path.join(scratch, "out.ppm")

        def pcdtool_convert():
            subprocess.run([arguments.pcdtool, "convert", "-r", "16base", picture, ppm],
                           check=True, stdout=subprocess.DEVNULL)

        def python_read():
            ir_pcd.read(picture, "16base")

        def python_read_and_write_ppm():
            from PIL import Image

            Image.fromarray(ir_pcd.read(picture, "16base")).save(ppm)

        def python_process():
            subprocess.run([sys.executable, "-c",
                            f"import ir_pcd; ir_pcd.read({picture!r}, '16base')"], check=True)

        results = [
            ("pcdtool convert -r 16base to PPM (a process)", timed(pcdtool_convert,
                                                                   arguments.repeat)),
            ("ir_pcd.read 16Base (in this process)", timed(python_read, arguments.repeat)),
            ("ir_pcd.read 16Base and PPM written by Pillow",
             timed(python_read_and_write_ppm, arguments.repeat)),
            ("python3 -c 'import ir_pcd; ir_pcd.read(...)' (a process)",
             timed(python_process, arguments.repeat)),
        ]
    print(f"{picture}: 16Base, {arguments.repeat} runs each, library {ir_pcd.library_path}")
    for what, (fastest, median) in results:
        print(f"  {what:60s} fastest {fastest * 1000:7.1f} ms, median {median * 1000:7.1f} ms")
    reference = results[0][1][1]
    for what, (_, median) in results[1:]:
        print(f"  {what}: {median / reference * 100:.0f}% of pcdtool (median)")


if __name__ == "__main__":
    main()

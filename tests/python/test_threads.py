"""Python threads reading at once: the package's lock keeps the toolkit to one call at a time."""

import threading

import numpy

import ir_pcd

ROUNDS = 3


def run_together(jobs):
    """Runs the jobs on threads started at the same moment; the failures they met."""
    barrier = threading.Barrier(len(jobs))
    failures = []

    def run(job):
        barrier.wait()
        try:
            for _ in range(ROUNDS):
                job()
        except Exception as error:  # noqa: BLE001 - reported below
            failures.append(repr(error))

    threads = [threading.Thread(target=run, args=(job,)) for job in jobs]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return failures


def test_four_threads_reading_different_pictures_get_their_pixels(pictures):
    # Each thread a picture, resolution, transform and way of reading of its own.
    requests = [
        ("base", dict(resolution="base", transform=5)),
        ("upright4", dict(resolution="4base")),
        ("sample16", dict(resolution="16base", format="ycc")),
        ("base_180", dict(resolution="base/4", brightness=20, sharpen=True)),
    ]
    expected = {name: ir_pcd.read(pictures[name], **request) for name, request in requests}

    def reader(name, request):
        def job():
            pixels = ir_pcd.read(pictures[name], **request)
            if not numpy.array_equal(pixels, expected[name]):
                raise AssertionError(f"{name}: wrong pixels")
        return job

    def strip_reader():
        with ir_pcd.PhotoCD(pictures["upright4"]) as picture:
            pixels = numpy.concatenate(list(picture.strips(64, "4base", transform=0)))
        if not numpy.array_equal(pixels, numpy.rot90(expected["upright4"], -1)):
            raise AssertionError("upright4 strips: wrong pixels")

    jobs = [reader(name, request) for name, request in requests] + [strip_reader]
    assert run_together(jobs) == []


def test_threads_sharing_one_picture_get_the_settings_they_asked_for(pictures):
    with ir_pcd.PhotoCD(pictures["sample16"]) as picture:
        requests = [
            dict(resolution="4base", transform="rotate-90"),
            dict(resolution="base", format="luma"),
            dict(resolution="4base", rect=(10, 10, 300, 200), saturation=-200),
            dict(resolution="base/16", transform="mirror"),
        ]
        expected = [picture.read(**request) for request in requests]

        def reader(request, wanted):
            def job():
                if not numpy.array_equal(picture.read(**request), wanted):
                    raise AssertionError(f"{request}: wrong pixels")
            return job

        assert run_together([reader(r, e) for r, e in zip(requests, expected)]) == []

#!/usr/bin/env python3
"""The summary table of `make bench` (scripts/bench-summary) on small made-up reports."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench-summary")


def figure(title, figure_benchmark, reference_benchmark, goal):
    return json.dumps({
        "title": title, "unit": "/s", "goal": goal,
        "figure": {"benchmark": figure_benchmark, "value": "items_per_second", "label": "f"},
        "reference": {"benchmark": reference_benchmark, "value": "items_per_second",
                      "label": "r"},
    })


def run(name, rate, repetition=None):
    entry = {"name": name + "/real_time", "run_name": name + "/real_time",
             "run_type": "iteration", "items_per_second": rate}
    if repetition is not None:
        entry["repetition_index"] = repetition
    return entry


def aggregate(name, kind, rate):
    return {"name": name + "/real_time_" + kind, "run_name": name + "/real_time",
            "run_type": "aggregate", "aggregate_name": kind, "items_per_second": rate}


class BenchSummary(unittest.TestCase):
    def summarize(self, report):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "x_bench.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(report, f)
            out = os.path.join(tmp, "summary.json")
            done = subprocess.run([sys.executable, SCRIPT, out, path], capture_output=True,
                                  text=True, check=False)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(out, encoding="utf-8") as f:
                return json.load(f)["figures"]

    def test_a_figure_run_several_times_stands_for_its_median(self):
        # Shuffled runs: the last run of each (500 against 100) is not the median (300 against
        # 200), nor is the mean.
        report = {"context": {"figure.01": figure("t", "BM_Fig", "BM_Ref", ">= 1.2")},
                  "benchmarks": [
                      run("BM_Fig", 300.0, 0), run("BM_Ref", 200.0, 0),
                      run("BM_Fig", 100.0, 1), run("BM_Ref", 400.0, 1),
                      run("BM_Fig", 500.0, 2), run("BM_Ref", 100.0, 2),
                      aggregate("BM_Fig", "mean", 300.0), aggregate("BM_Fig", "median", 300.0),
                      aggregate("BM_Fig", "stddev", 200.0),
                      aggregate("BM_Ref", "mean", 233.3), aggregate("BM_Ref", "median", 200.0),
                      aggregate("BM_Ref", "stddev", 152.8)]}
        [row] = self.summarize(report)
        self.assertEqual(row["figure"]["value"], 300.0)
        self.assertEqual(row["reference"]["value"], 200.0)
        self.assertAlmostEqual(row["ratio"], 1.5)
        self.assertTrue(row["met"])
        # Single runs paired by repetition (300/200, 100/400, 500/100), not by their order in
        # the report nor sorted by value.
        self.assertEqual(row["repetitions"], 3)
        self.assertAlmostEqual(row["ratio_range"][0], 0.25)
        self.assertAlmostEqual(row["ratio_range"][1], 5.0)

    def test_single_runs_pair_only_repetitions_both_sides_have(self):
        # The reference's second run failed: the pairs are the first and the third.
        failed = run("BM_Ref", 0.0, 1)
        failed["error_occurred"] = True
        report = {"context": {"figure.01": figure("t", "BM_Fig", "BM_Ref", ">= 1.0")},
                  "benchmarks": [
                      run("BM_Fig", 300.0, 2), run("BM_Ref", 100.0, 0), run("BM_Fig", 100.0, 0),
                      failed, run("BM_Fig", 900.0, 1), run("BM_Ref", 200.0, 2),
                      aggregate("BM_Fig", "median", 300.0), aggregate("BM_Ref", "median", 150.0)]}
        [row] = self.summarize(report)
        self.assertEqual(row["repetitions"], 2)
        self.assertAlmostEqual(row["ratio_range"][0], 1.0)
        self.assertAlmostEqual(row["ratio_range"][1], 1.5)

    def test_a_figure_run_once_is_that_run(self):
        report = {"context": {"figure.01": figure("t", "BM_Fig", "BM_Ref", ">= 0.8")},
                  "benchmarks": [run("BM_Fig", 70.0), run("BM_Ref", 100.0)]}
        [row] = self.summarize(report)
        self.assertAlmostEqual(row["ratio"], 0.7)
        self.assertFalse(row["met"])
        self.assertIsNone(row["ratio_range"])


if __name__ == "__main__":
    unittest.main()

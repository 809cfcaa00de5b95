"""The simulator's script: each step's reading for its ticks, then the last
reading for ever, or with --loop the whole script again."""

import importlib.util
import os
import unittest

spec = importlib.util.spec_from_file_location("meter_sim", os.environ["METER_SIM"])
meter_sim = importlib.util.module_from_spec(spec)
spec.loader.exec_module(meter_sim)

# (script, loop, the first answers)
CASES = [
    ("100:2,214:1", False, [100, 100, 214, 214, 214, 214]),
    ("100:2,214:1", True, [100, 100, 214, 100, 100, 214]),
    ("100:1,104:1", True, [100, 104, 100, 104, 100, 104]),
    ("214:3", True, [214, 214, 214, 214]),
]


class ScriptTest(unittest.TestCase):
    def test_answers(self):
        for text, loop, expected in CASES:
            with self.subTest(script=text, loop=loop):
                script = meter_sim.Script(meter_sim.parse_script(text), loop)
                answers = [script.next_answer() for _ in expected]
                self.assertEqual(answers, [[value] for value in expected])


if __name__ == "__main__":
    unittest.main()

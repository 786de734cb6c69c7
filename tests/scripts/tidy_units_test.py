#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# scripts/tidy_units.py on a small tree of its own: which units clang-tidy
# reads again for a change, through headers included directly, through other
# headers, from beside the includer, from tests/, and through a uic form.
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts',
                      'tidy_units.py')

TREE = {
    'protocol/bytes.h': '#pragma once\n#include <vector>\n',
    'protocol/frame.h': '#pragma once\n#include "protocol/bytes.h"\n',
    'protocol/frame.cpp': '#include "protocol/frame.h"\n',
    'protocol/alone.cpp': '#include <string>\n',
    'serial/line.cpp': '#include "protocol/frame.h"\n#include "missing/header.h"\n',
    'panel/window.ui': '<ui/>\n',
    'panel/window.cpp': '#include "ui_window.h"\n',
    'tests/support/rig.h': '#pragma once\n#include "protocol/bytes.h"\n',
    'tests/panel/helper.h': '#pragma once\n',
    'tests/panel/window_test.cpp': '#include "helper.h"\n',
    'tests/core/rig_test.cpp': '#include "support/rig.h"\n',
    'tests/core/cycle_a.h': '#pragma once\n#include "cycle_b.h"\n',
    'tests/core/cycle_b.h': '#pragma once\n#include "cycle_a.h"\n',
    'tests/core/cycle_test.cpp': '#include "cycle_a.h"\n',
}
UNITS = sorted(p for p in TREE if p.endswith('.cpp'))


class TidyUnits(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory()
        for path, text in TREE.items():
            full = os.path.join(self.root.name, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w', encoding='utf-8') as f:
                f.write(text)

    def tearDown(self):
        self.root.cleanup()

    def units_for(self, changed):
        with open(os.path.join(self.root.name, 'units.txt'), 'w', encoding='utf-8') as f:
            f.write('\n'.join(UNITS) + '\n')
        with open(os.path.join(self.root.name, 'changed.txt'), 'w', encoding='utf-8') as f:
            f.write('\n'.join(changed) + '\n')
        out = subprocess.run([sys.executable, SCRIPT, 'units.txt', 'changed.txt'],
                             cwd=self.root.name, check=True, capture_output=True, text=True)
        return sorted(out.stdout.split())

    def test_each_change_reaches_the_units_that_read_it(self):
        cases = [
            (['protocol/bytes.h'],
             ['protocol/frame.cpp', 'serial/line.cpp', 'tests/core/rig_test.cpp']),
            (['protocol/frame.h'], ['protocol/frame.cpp', 'serial/line.cpp']),
            (['protocol/frame.cpp'], ['protocol/frame.cpp']),
            (['panel/window.ui'], ['panel/window.cpp']),
            (['tests/panel/helper.h'], ['tests/panel/window_test.cpp']),
            (['tests/core/cycle_b.h'], ['tests/core/cycle_test.cpp']),
            (['README.md', 'protocol/gone.h'], []),
            ([], []),
        ]
        for changed, expected in cases:
            with self.subTest(changed=changed):
                self.assertEqual(self.units_for(changed), expected)

    def test_a_unit_never_changed_is_left_out_even_beside_a_changed_one(self):
        self.assertNotIn('protocol/alone.cpp',
                         self.units_for(['protocol/frame.cpp', 'protocol/bytes.h']))


if __name__ == '__main__':
    unittest.main()

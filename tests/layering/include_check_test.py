"""scripts/include-check on small trees, each breaking one rule of the layering."""

import importlib.machinery
import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts', 'include-check')
_loader = importlib.machinery.SourceFileLoader('include_check', SCRIPT)
_spec = importlib.util.spec_from_loader('include_check', _loader)
include_check = importlib.util.module_from_spec(_spec)
_loader.exec_module(include_check)


class Tree:
    """A src/ folder of files and the layering file that describes its modules."""

    def __init__(self, files, modules):
        self._dir = tempfile.TemporaryDirectory()
        self.src = os.path.join(self._dir.name, 'src')
        for path, text in files.items():
            full = os.path.join(self.src, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w', encoding='utf-8') as f:
                f.write(text)
        self.layering = os.path.join(self._dir.name, 'layering.json')
        with open(self.layering, 'w', encoding='utf-8') as f:
            json.dump({'modules': {name: {'dir': d, 'public': public, 'all': public + private}
                                   for name, (d, public, private) in modules.items()}}, f)

    def problems(self):
        return include_check.check(self.src, include_check.load_layering(self.layering))

    def run(self):
        return subprocess.run([sys.executable, SCRIPT, '--layering', self.layering, '--src', self.src],
                              capture_output=True, text=True)

    def close(self):
        self._dir.cleanup()


# support <- platform <- (publicly) framework <- commands_x; daemon stands apart.
MODULES = {
    'support': ('support', [], []),
    'platform': ('platform', ['support'], []),
    'framework': ('framework', ['platform'], []),
    'daemon': ('mux/daemon', ['support'], []),
    'commands': ('commands', [], ['framework']),
    'commands_x': ('commands/x', ['framework'], ['commands']),
}
GOOD = {
    'support/expected.h': '#pragma once\n#include <string>\n',
    'platform/files.h': '#pragma once\n#include "support/expected.h"\n',
    'framework/app.h': '#pragma once\n#include "platform/files.h"\n',
    'mux/daemon/blocking.h': '#pragma once\n#include "support/expected.h"\n',
    'commands/blocking.h': '#pragma once\n#include <utility>\n',
    'commands/x/x.h': '#pragma once\n#include "framework/app.h"\n',
    # Through framework's public platform, and a header beside it by its bare name.
    'commands/x/x.cpp': '#include "commands/x/x.h"\n#include "platform/files.h"\n#include "commands/blocking.h"\n'
                        '#include "x_impl.h"\n',
    'commands/x/x_impl.h': '#pragma once\n',
}


class IncludeCheck(unittest.TestCase):
    def check(self, files=None, modules=None):
        tree = Tree(files if files is not None else GOOD, modules if modules is not None else MODULES)
        self.addCleanup(tree.close)
        return tree

    def test_a_tree_within_its_declarations_passes(self):
        tree = self.check()
        self.assertEqual(tree.problems(), [])
        run = tree.run()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def test_a_header_of_a_module_not_declared_fails(self):
        # The case of a command folder reaching into a daemon internal.
        files = dict(GOOD)
        files['commands/blocking.h'] = '#pragma once\n#include "mux/daemon/blocking.h"\n'
        tree = self.check(files)
        self.assertEqual(tree.problems(), [
            'src/commands/blocking.h: includes "mux/daemon/blocking.h" of module daemon, which commands does not declare'])
        run = tree.run()
        self.assertEqual(run.returncode, 1)
        self.assertIn('which commands does not declare', run.stdout)

    def test_a_private_dependency_does_not_reach_the_users(self):
        modules = dict(MODULES)
        modules['framework'] = ('framework', [], ['platform'])
        tree = self.check(modules=modules)
        self.assertEqual(tree.problems(), [
            'src/commands/x/x.cpp: includes "platform/files.h" of module platform, which commands_x does not declare'])

    def test_an_include_up_a_layer_fails_and_declaring_it_is_a_loop(self):
        files = dict(GOOD)
        files['support/log.h'] = '#pragma once\n#include "framework/app.h"\n'
        self.assertEqual(self.check(files).problems(), [
            'src/support/log.h: includes "framework/app.h" of module framework, which support does not declare'])
        modules = dict(MODULES)
        modules['support'] = ('support', ['framework'], [])
        self.assertEqual(self.check(files, modules).problems(), [
            'modules depend on each other in a loop: framework -> platform -> support -> framework'])

    def test_files_that_include_each_other_fail(self):
        files = dict(GOOD)
        files['commands/x/x_impl.h'] = '#pragma once\n#include "commands/x/x.h"\n'
        files['commands/x/x.h'] = '#pragma once\n#include "framework/app.h"\n#include "x_impl.h"\n'
        self.assertEqual(self.check(files).problems(), [
            'files include each other in a loop: commands/x/x.h -> commands/x/x_impl.h -> commands/x/x.h'])

    def test_a_file_in_no_module_fails(self):
        files = dict(GOOD)
        files['stray/thing.cpp'] = '#include "support/expected.h"\n'
        self.assertEqual(self.check(files).problems(), [
            'src/stray/thing.cpp: in no module (no zeph_module in its folder or above it)'])

    def test_system_and_library_headers_are_not_modules(self):
        files = dict(GOOD)
        files['support/expected.h'] = '#pragma once\n#include <vector>\n#include <gtest/gtest.h>\n  #  include "string"\n'
        self.assertEqual(self.check(files).problems(), [])


if __name__ == '__main__':
    unittest.main()

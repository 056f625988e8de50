"""make_share.mjs: the shared intro's template made from the page, and every marker it cannot
read failing the build with a message rather than reaching the shared file.

Usage: python3 make_share_test.py NODE  (the page's sources are found beside this file)
"""
import os
import subprocess
import sys
import tempfile
import unittest

NODE = 'node'
WEB = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'hosts', 'web')


def read(name):
    with open(os.path.join(WEB, name), encoding='utf-8') as f:
        return f.read()


class MakeShare(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix='intro-make-share-')
        self.addCleanup(self.folder.cleanup)

    def make(self, page=None, parts=None, player=None):
        """Runs make_share.mjs on the page's own files, or the given texts in their place."""
        files = {
            'index.html': page if page is not None else read('index.html'),
            'share.html': parts if parts is not None else read('share.html'),
            'intro.js': player if player is not None else read('intro.js'),
            'intro_web.js': 'var createIntroModule = () => 0;\nexport default createIntroModule;\n',
        }
        for name, text in files.items():
            with open(os.path.join(self.folder.name, name), 'w', encoding='utf-8') as f:
                f.write(text)
        with open(os.path.join(self.folder.name, 'intro_web.wasm'), 'wb') as f:
            f.write(b'\0asm\1\0\0\0')
        out = os.path.join(self.folder.name, 'out.html')
        if os.path.exists(out):
            os.remove(out)
        args = [os.path.join(WEB, 'make_share.mjs')] + [
            os.path.join(self.folder.name, n) for n in ('index.html', 'share.html', 'intro_web.js', 'intro.js',
                                                         'intro_web.wasm')] + [out]
        run = subprocess.run([NODE] + args, capture_output=True, text=True, timeout=60)
        return run, out

    def test_the_page_becomes_a_template_without_its_page_only_parts(self):
        run, out = self.make()
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(out, encoding='utf-8') as f:
            html = f.read()
        self.assertNotIn('page-only', html)
        for marker in ('@INTRO-PICTURE-0@', '@INTRO-PICTURE-1@'):
            self.assertEqual(html.count(marker), 1, marker)
        self.assertNotIn('@MACHINE@', html)
        self.assertNotIn('@PLAYER@', html)
        self.assertIn('createIntroModule', html)  # the glue, inline
        self.assertNotIn("import createIntro from './intro_web.js'", html)
        # The page's own controls are left out, share.html's part is in their place.
        self.assertNotIn('id="choose"', html)

    def test_a_marker_it_cannot_read_fails_and_writes_nothing(self):
        page = read('index.html')
        parts = read('share.html')
        player = read('intro.js')
        cases = [
            ('an end that was not begun', dict(page='<!-- /page-only -->\n' + page),
             'the end of a page-only part that was not begun'),
            ('a part with no end', dict(page=page.replace('<!-- /page-only -->\n', '', 1)),
             'a page-only part inside another'),
            ('the last part with no end', dict(page=page[:page.rindex('<!-- /page-only -->')]),
             'a page-only part has no end'),
            ('a marker beside other text', dict(page=page.replace('</body>', '<p><!-- page-only --> x</p>\n</body>')),
             'a page-only marker that is not one line of its own'),
            ('a part share.html does not have', dict(page=page.replace('page-only: controls', 'page-only: nosuch')),
             'has no part nosuch'),
            ('a part of share.html with no place', dict(page=page.replace('page-only: controls', 'page-only')),
             'has no place for'),
            ('a part used twice', dict(page=page.replace('page-only: controls', 'page-only: head')),
             'part head is used twice'),
            ('share.html with a part twice', dict(parts=parts + '<!-- part: head -->\n'), 'has two parts head'),
            ('a picture marker missing', dict(parts=parts.replace('@INTRO-PICTURE-1@', '')),
             'must hold @INTRO-PICTURE-1@ once'),
            ('a player that does not import the machine',
             dict(player=player.replace("import createIntro from './intro_web.js';", '')),
             "does not import createIntro from './intro_web.js'"),
            ('a player holding the end of a script', dict(player=player + '\n// </script>\n'), 'holds "</script"'),
        ]
        for name, change, message in cases:
            with self.subTest(name):
                run, out = self.make(**change)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertTrue(run.stderr.startswith('make_share: '), run.stderr)
                self.assertIn(message, run.stderr)
                self.assertFalse(os.path.exists(out))


if __name__ == '__main__':
    if len(sys.argv) > 1 and not sys.argv[1].startswith('-'):
        NODE = sys.argv.pop(1)
    unittest.main()

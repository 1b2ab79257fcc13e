#!/usr/bin/env python3
"""The terminal check's reading of colours, on synthetic screenshots: smoothed glyphs
read as the colour they are drawn in, whatever share of their pixels is exact, and a
colour that is not the expected one never read as it.

Usage: tests/terminals/colours_test.py [unittest options]
"""

import os
import shutil
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def load_check():
    path = os.path.join(HERE, "check")
    module = types.ModuleType("terminal_check")
    module.__file__ = path
    with open(path) as f:
        exec(compile(f.read(), path, "exec"), module.__dict__)
    return module


check = load_check()
PC = check.PC_RGB
CW, CH = 10, 20     # a cell's pixels in the synthetic screens


def channels(c):
    return ((c >> 16) & 255, (c >> 8) & 255, c & 255)


def blend(fg, bg, cover, exact=True):
    """A pixel covering `cover` of a glyph. Linear in each channel, or through a
    gamma of 2.2, as terminals that blend in linear light do."""
    out = 0
    for f, b in zip(channels(fg), channels(bg)):
        if exact:
            v = b + cover * (f - b)
        else:
            lin = (b / 255) ** 2.2 + cover * ((f / 255) ** 2.2 - (b / 255) ** 2.2)
            v = 255 * lin ** (1 / 2.2)
        out = (out << 8) | int(round(v))
    return out


class Canvas:
    """A screenshot of rows x columns cells, drawn with glyphs of a few strokes whose
    edges are smoothed: each pixel's coverage sampled 4 x 4 within it."""

    def __init__(self, columns, rows, bg):
        self.w, self.h = columns * CW, rows * CH
        self.px = [bg] * (self.w * self.h)

    def fill(self, row, col, bg):
        for y in range((row - 1) * CH, row * CH):
            for x in range((col - 1) * CW, col * CW):
                self.px[y * self.w + x] = bg

    def glyph(self, row, col, fg, stem=1.6, linear=True):
        """Three strokes of width `stem`: a stem, a bar and a diagonal. A stem of 1.6
        pixels leaves about one pixel column of exact colour, as hinted fonts do;
        thinner strokes leave none."""
        x0, y0 = (col - 1) * CW, (row - 1) * CH
        bg = self.px[y0 * self.w + x0]

        def inside(x, y):
            u, v = x - x0, y - y0
            if 3.0 <= v <= 16.0 and 2.7 <= u <= 2.7 + stem:
                return True
            if 9.3 <= v <= 9.3 + stem and 2.7 <= u <= 8.0:
                return True
            # the diagonal from (3, 16) to (8, 3)
            if 3.0 <= v <= 16.0:
                centre = 3 + (16 - v) * 5 / 13
                return abs(u - centre) <= stem * 0.6
            return False

        for y in range(y0, y0 + CH):
            for x in range(x0, x0 + CW):
                hits = sum(inside(x + (i + 0.5) / 4, y + (j + 0.5) / 4) for i in range(4) for j in range(4))
                if hits:
                    self.px[y * self.w + x] = blend(fg, bg, hits / 16, linear)

    def text(self, row, columns, fg, **kw):
        for col in columns:
            self.glyph(row, col, fg, **kw)

    def shot(self):
        raw = bytearray()
        for c in self.px:
            raw += bytes(channels(c))
        return check.Shot(bytes(raw), self.w, self.h)


def span(row, c1, c2):
    return check.Grid(0, 0, CW, CH).span(row, c1, c2)


def read(canvas, row=1, classes=check.PC_CLASSES):
    return check.text_colours(canvas.shot(), span(row, 1, 10), classes)


def exact_share(canvas, row, fg):
    h = canvas.shot().histogram(*span(row, 1, 10))
    return h[fg] / sum(h.values())


class GlyphColour(unittest.TestCase):
    def test_smoothed_text_reads_as_its_colour_even_when_few_pixels_are_exact(self):
        # Each expected pair of the check, and strokes from broad to hairline: at 0.9
        # pixels 1.5 % of the stretch is the exact colour, which a reading of the
        # second commonest colour took for no text.
        pairs = [(1, 15), (1, 10), (1, 13), (1, 14), (1, 7), (1, 12), (1, 11), (4, 11), (1, 9)]
        for bg, fg in pairs:
            for stem in (2.0, 1.6, 0.9):
                for linear in (True, False):
                    c = Canvas(10, 1, PC[bg])
                    c.text(1, range(1, 11), PC[fg], stem=stem, linear=linear)
                    with self.subTest(bg=bg, fg=fg, stem=stem, linear=linear):
                        self.assertEqual(read(c), (PC[bg], PC[fg]))
        c = Canvas(10, 1, PC[1])
        c.text(1, range(1, 11), PC[11], stem=0.9)
        self.assertLess(exact_share(c, 1, PC[11]), 0.02)

    def test_a_colour_off_the_expected_one_is_read_as_it_is(self):
        # Near misses just outside the tolerance, a terminal's own colours where the
        # PC's belong, and a bright colour for a dim one: none may read as the PC colour.
        cases = [(1, 11, 0x4CF5FF), (1, 10, 0x4DFF4D), (1, 15, 0xF0F0F0), (1, 7, 0xB2B2B2),
                 (4, 11, 0x00FFFF), (1, 12, 0xFF0000), (1, 14, 0xFFFF00), (1, 11, 0x5555FF),
                 (1, 13, 0xCB1ED1), (1, 15, 0xDDDDDD)]
        for bg, want, drawn in cases:
            for stem in (2.0, 0.9):
                c = Canvas(10, 1, PC[bg])
                c.text(1, range(1, 11), drawn, stem=stem)
                bg_seen, fg_seen = read(c)
                with self.subTest(want=f"{PC[want]:06X}", drawn=f"{drawn:06X}", stem=stem):
                    self.assertEqual(bg_seen, PC[bg])
                    self.assertFalse(check.close(fg_seen, PC[want]))
                    self.assertTrue(check.close(fg_seen, drawn), f"read {fg_seen:06X}")

    def test_within_the_tolerance_is_the_colour(self):
        c = Canvas(10, 1, PC[1])
        c.text(1, range(1, 11), 0x52FA52)
        self.assertEqual(read(c), (PC[1], PC[10]))

    def test_the_users_colours_are_classes_of_their_own(self):
        # kitty's own red, and a grey next to the PC's dark grey (mlterm's 505050).
        for drawn in (0xCC0403, 0x505050):
            c = Canvas(10, 1, 0x000000)
            c.text(1, range(1, 11), drawn, stem=0.9)
            classes = check.user_classes((0xCC0403, 0x505050, None))
            with self.subTest(drawn=f"{drawn:06X}"):
                self.assertEqual(read(c, classes=classes), (0x000000, drawn))

    def test_no_text_where_few_pixels_are_off_the_background(self):
        c = Canvas(10, 1, PC[1])
        self.assertEqual(read(c), (PC[1], None))
        for x in range(0, 30):        # 30 stray pixels, 1.5 % of the stretch
            c.px[x * 7] = PC[15]
        self.assertEqual(read(c), (PC[1], None))
        c.glyph(1, 5, PC[14])
        self.assertEqual(read(c)[1], PC[14])

    def test_grey_text_on_black_is_told_from_white(self):
        # On black the PC's greys lie on white's blend line: each reads as itself.
        for fg in (7, 8, 15):
            c = Canvas(10, 1, PC[0])
            c.text(1, range(1, 11), PC[fg])
            with self.subTest(fg=fg):
                self.assertEqual(read(c), (PC[0], PC[fg]))


class TitleScreen(unittest.TestCase):
    """A whole title screen through the check's own reading of a terminal's screen."""

    def setUp(self):
        self.run = check.Run("synthetic", check.TERMINALS["xterm"], None, None)
        self.run.grid = check.Grid(0, 0, CW, CH)
        self.run.keep = lambda shot, stage: f"{stage}.png"

    def tearDown(self):
        shutil.rmtree(self.run.work, ignore_errors=True)

    def screen(self, recolour=None):
        recolour = recolour or {}
        c = Canvas(check.COLUMNS, check.ROWS, PC[1])
        for row, _, fg in check.TITLE_TEXT:
            c.text(row, range(1, 31), recolour.get(row, PC[fg]), stem=0.9)
        return c.shot()

    def check_title(self, shot):
        self.run.check_screen("title", shot, check.TITLE_TEXT, check.TITLE_BLANK, 1)
        return self.run.failures

    def test_right_colours_pass(self):
        self.assertEqual(self.check_title(self.screen()), [])
        self.assertEqual(self.run.verdict("title"), "right")

    def test_one_wrong_row_fails_and_names_it(self):
        failures = self.check_title(self.screen({15: 0x4CF5FF}))
        self.assertEqual(len(failures), 1, failures)
        self.assertIn("topics text at row 15", failures[0])
        self.assertIn("expected 55FFFF, seen 4CF5FF", failures[0])
        self.assertEqual(self.run.verdict("title"), "WRONG (1 of 21 cells)")

    def test_a_terminal_in_its_own_colours_fails_in_them(self):
        # The user's colours learnt from the user's screen before: st's defaults.
        own = {2: 0x00FF00, 4: 0xFF00FF, 6: 0xFFFF00, 11: 0xE5E5E5, 15: 0x00FFFF}
        self.run.classes = check.user_classes(tuple(own.values()))
        shot = self.screen({r: own.get(r) for r in own})
        self.check_title(shot)
        wrong = sorted(self.run.wrong["title"])
        self.assertEqual(wrong, sorted((f"{PC[fg]:06X}", f"{own[r]:06X}")
                                       for r, _, fg in check.TITLE_TEXT if r in own))


if __name__ == "__main__":
    unittest.main()

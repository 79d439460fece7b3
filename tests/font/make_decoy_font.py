#!/usr/bin/env python3
# Writes the decoy font of the font-replacement tests: a fixed-pitch TrueType face that covers the Japanese code page
# (CP932, Shift-JIS) with a few kana and kanji but has no Latin letter, the kind of CJK fall-back face that, installed
# on a machine, turned every Latin letter a program drew into a box. Usage: make_decoy_font.py OUT.ttf
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables.O_S_2f_2 import Panose

# Named to come before the set-up's Japanese face (IPAGothic) in Wine's list of faces, as the CJK fall-back faces of
# font packages can: where no face of the name asked for exists, Wine takes the first face that covers the code page.
FAMILY = "Decoy Kavorin Gothic"
EM = 1000
ADVANCE = 1000
# Hiragana a, i, u, katakana a, and the kanji for day, moon, person: nothing below U+3000.
CHARACTERS = [0x3042, 0x3044, 0x3046, 0x30A2, 0x65E5, 0x6708, 0x4EBA]


def box(inset):
    """An outlined square: the same mark for every character (what a face shows for one it lacks)."""
    pen = TTGlyphPen(None)
    for (x0, y0, x1, y1), clockwise in (((inset, 0, EM - inset, 800), True),
                                        ((inset + 80, 80, EM - inset - 80, 720), False)):
        points = [(x0, y0), (x0, y1), (x1, y1), (x1, y0)]
        if not clockwise:
            points.reverse()
        pen.moveTo(points[0])
        for p in points[1:]:
            pen.lineTo(p)
        pen.closePath()
    return pen.glyph()


def bars(count):
    """A character's own mark: `count` horizontal bars, so the kana and kanji differ from one another."""
    pen = TTGlyphPen(None)
    for i in range(count):
        y = 60 + i * 100
        pen.moveTo((100, y))
        pen.lineTo((100, y + 60))
        pen.lineTo((900, y + 60))
        pen.lineTo((900, y))
        pen.closePath()
    return pen.glyph()


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: make_decoy_font.py OUT.ttf\n")
        return 2
    names = [".notdef", "space"] + ["uni%04X" % c for c in CHARACTERS]
    glyphs = {".notdef": box(50), "space": TTGlyphPen(None).glyph()}
    for i, c in enumerate(CHARACTERS):
        glyphs["uni%04X" % c] = bars(i + 1)
    cmap = {0x3000: "space"}
    cmap.update({c: "uni%04X" % c for c in CHARACTERS})

    fb = FontBuilder(EM, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({n: (ADVANCE, 0) for n in names})
    fb.setupHorizontalHeader(ascent=880, descent=-120)
    fb.setupNameTable({"familyName": FAMILY, "styleName": "Regular"})
    # Code page 932 (bit 17: JIS/Japan) is what makes the face a candidate for SHIFTJIS_CHARSET; the Unicode ranges
    # are the CJK ones alone (48 CJK symbols, 49 hiragana, 50 katakana, 59 CJK ideographs).
    panose = Panose()
    for field in ("bFamilyType", "bSerifStyle", "bWeight", "bProportion", "bContrast", "bStrokeVariation",
                  "bArmStyle", "bLetterForm", "bMidline", "bXHeight"):
        setattr(panose, field, 0)
    panose.bFamilyType = 2  # text
    panose.bProportion = 9  # monospaced
    fb.setupOS2(sTypoAscender=880, sTypoDescender=-120, usWinAscent=880, usWinDescent=120,
                ulCodePageRange1=1 << 17, ulCodePageRange2=0,
                ulUnicodeRange1=0, ulUnicodeRange2=(1 << (48 - 32)) | (1 << (49 - 32)) | (1 << (50 - 32)) |
                (1 << (59 - 32)), ulUnicodeRange3=0, ulUnicodeRange4=0, fsType=0, panose=panose)
    fb.setupPost(isFixedPitch=1)
    fb.save(sys.argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())

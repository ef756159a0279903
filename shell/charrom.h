// The program's 8 x 8 bitmap font. Byte i of a glyph is pixel column i (left
// to right); bit k of that byte is pixel row k (bit 0 the top row).
// Read-only data, safe to read from any thread.
#pragma once

// 256 glyphs indexed by byte value: the printable ASCII range 33..126 in a bold
// face plus the menu's arrows (16, 17, 22) and scroll chevrons (20, 21); every
// other glyph is blank.
extern const unsigned char (&charfont)[256][8];
// 64 glyphs for the code points U+00C0..U+00FF, in the same layout.
extern const unsigned char (&charfont_latin1)[64][8];

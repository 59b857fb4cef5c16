// The PNG canvas natives: files that pngcheck accepts and Python decodes
// (zlib and struct, below) to the pixels drawn, the donut limits, colours,
// handles, fonts and text layout.
#include <fstream>

#include "core/shell_test_util.h"
#include "script/script_test_util.h"
#include "script/values.h"

namespace {

// width height and the RGBA bytes in hex, of a PNG of colour type 6.
const char decode_py[] =
    "import struct,sys,zlib\n"
    "d=open(sys.argv[1],'rb').read(); assert d[:8]==b'\\x89PNG\\r\\n\\x1a\\n'\n"
    "p=8; idat=b''\n"
    "while p<len(d):\n"
    "  n,t=struct.unpack('>I4s',d[p:p+8]); c=d[p+8:p+8+n]; p+=12+n\n"
    "  if t==b'IHDR': w,h,depth,ct=struct.unpack('>IIBB',c[:10])\n"
    "  if t==b'IDAT': idat+=c\n"
    "raw=zlib.decompress(idat) if idat else b''; out=b''; prev=bytes(w*4)\n"
    "for y in range(h):\n"
    "  f=raw[y*(w*4+1)]; row=bytearray(raw[y*(w*4+1)+1:(y+1)*(w*4+1)])\n"
    "  for i in range(len(row)):\n"
    "    a=row[i-4] if i>=4 else 0; b=prev[i]; cc=prev[i-4] if i>=4 else 0\n"
    "    if f==1: row[i]=(row[i]+a)&255\n"
    "    elif f==2: row[i]=(row[i]+b)&255\n"
    "    elif f==3: row[i]=(row[i]+(a+b)//2)&255\n"
    "    elif f==4:\n"
    "      pa=abs(b-cc); pb=abs(a-cc); pc=abs(a+b-2*cc)\n"
    "      row[i]=(row[i]+(a if pa<=pb and pa<=pc else b if pb<=pc else cc))&255\n"
    "  out+=bytes(row); prev=bytes(row)\n"
    "print(w,h,out.hex())\n";

// Runs a script that must leave its canvas in the variable c, then saves the PNG at path and hands
// the path back for decoded().
std::string serialized_file(script_harness& h, const std::string& script, const std::string& path)
{
    // The bytes leave the engine through a property of the global system object, which is read
    // back from the stack below.
    h.run(script + "system.png = c.pngSerialize();");
    duk_push_global_object(h.ctx);
    duk_get_prop_string(h.ctx, -1, "system");
    str bytes = js_get_prop_buffer(h.ctx, -1, "png");
    duk_pop_2(h.ctx);
    // The temporary stream is closed by the end of the statement, so the external programs see the
    // whole file.
    std::ofstream(path, std::ios::binary) << to_std(bytes);
    return path;
}

// Returns "width height hex", eight hex digits for each pixel, row after row. The Python script
// undoes the row filters itself, so the result does not rest on the code under test.
std::string decoded(const std::string& path)
{
    std::ofstream("png_decode.py") << decode_py;
    std::string out = run_checked("python3 png_decode.py " + path);
    // Takes off the newline that print adds, so tests can compare the whole string.
    if (!out.empty())
        out.pop_back();
    return out;
}

// pngcheck is optional: where it is not installed, the tests still compare pixels.
bool have_pngcheck()
{
    return run_ok("command -v pngcheck");
}

bool pngcheck_accepts(const std::string& path)
{
    return run_ok("pngcheck -q " + path);
}

// The natives find their canvas through this.id, so they are hung on an object that carries the
// handle. pngColor, pngFont and pngDestruct need no canvas of their own and are called on system.
const char canvas_prelude[] =
    "function canvas() { var c = { id: system.pngCreate() };"
    " ['pngSize', 'pngFill', 'pngInsert', 'pngSerialize', 'pngDonut', 'pngGraph', 'pngWrite']"
    ".forEach(function (k) { c[k] = system[k]; }); return c; }";

TEST(ScriptPng, FillDecodesToItsPixels)
{
    script_harness h;
    h.run(canvas_prelude);
    // The fills give x, y, width and height: red covers columns 1 and 2 of the upper row, the
    // half-transparent colour the first pixel of the lower row.
    std::string path = serialized_file(h,
        "var c = canvas(); c.pngSize(3, 2); c.pngFill(1, 0, 2, 1, system.pngColor(255, 0, 0));"
        "c.pngFill(0, 1, 1, 1, system.pngColor(1, 2, 3, 128));", "fill.png");
    if (have_pngcheck()) {
        EXPECT_TRUE(pngcheck_accepts(path));
    }
    // Pixels that no fill touched read 00000000, so a resized canvas starts out transparent.
    EXPECT_EQ(decoded(path), "3 2 00000000ff0000ffff0000ff" "01020380" "0000000000000000");
}

TEST(ScriptPng, ColoursHandlesAndSizes)
{
    script_harness h;
    h.run(canvas_prelude);
    // The cases cover the colour forms by argument count, with 300 wrapping to 44; a destroyed
    // handle, whose calls do nothing and whose PNG is empty; a refused size, which leaves a canvas
    // that still serializes; and a string given as a colour, which throws.
    expect_js_cases(h, {
        { "console.log(Array.prototype.join.call(system.pngColor(10), ','), Array.prototype.join.call(system.pngColor(1, 2), ','),"
          " Array.prototype.join.call(system.pngColor(300, 2, 3), ','));",
          { "10,10,10,255 1,2,0,0 44,2,3,255" } },
        { "var a = canvas(), b = canvas(); console.log(String(a.id !== b.id));"
          "system.pngDestruct(a.id); a.pngSize(2, 2); console.log(String(a.pngSerialize().length));", { "true", "0" } },
        { "var c = canvas(); c.pngSize(5000, 1); console.log(String(c.pngSerialize().length > 0));",
          { "Canvas size 5000x1 refused, the canvas stays as it was", "true" } },
        { "try { canvas().pngFill(0, 0, 1, 1, 'red'); } catch (e) { console.log(e.name); }", { "TypeError" } },
    });
}

TEST(ScriptPng, DonutLimits)
{
    script_harness h;
    h.run(canvas_prelude);
    // The "| 0" turns 0xff0000ff into a negative 32-bit number, the form pngDonut reads back as
    // unsigned. 0x00ff00ff fits without it. The string among the segments must be skipped, not
    // counted as a segment.
    std::string path = serialized_file(h,
        "var c = canvas(); c.pngDonut(400, 511, [[512, 0xff0000ff | 0], 'skipped', [512, 0x00ff00ff]], 4);", "donut.png");
    std::string pixels = decoded(path);
    // Twice the outer radius of 511. An ASSERT, because the offsets below rest on this prefix of
    // ten characters and on rows of 1022 pixels.
    ASSERT_EQ(pixels.substr(0, 10), "1022 1022 ");
    // Skips the prefix and then eight digits a pixel: pixel(700, 100) starts at 10 + (100 * 1022 +
    // 700) * 8 = 823210.
    auto pixel = [&](int x, int y) { return pixels.substr(10 + static_cast<size_t>(y * 1022 + x) * 8, 8); };
    // Clockwise from twelve o'clock: the first half turn red, the second
    // green; nothing inside the inner radius or outside the outer one.
    EXPECT_EQ(pixel(700, 100), "ff0000ff");
    // Mirrors the point at x 700 about the middle column 511. Both lie about 452 from the centre,
    // between the radii 400 and 511.
    EXPECT_EQ(pixel(322, 100), "00ff00ff");
    EXPECT_EQ(pixel(511, 511), "00000000");
    EXPECT_EQ(pixel(2, 2), "00000000");
    if (have_pngcheck()) {
        EXPECT_TRUE(pngcheck_accepts(path));
    }
    // One case for each refusal: an outer radius of 512, just past the 511 drawn above, an inner
    // radius equal to the outer one, and no segments at all.
    expect_js_cases(h, {
        { "canvas().pngDonut(400, 512, [[512, 1]], 0);",
          { "Cannot render donut with radius 400/512, width=1024, height=1024, 1 segments and space=0" } },
        { "canvas().pngDonut(10, 10, [[512, 1]], 0);",
          { "Cannot render donut with radius 10/10, width=20, height=20, 1 segments and space=0" } },
        { "canvas().pngDonut(1, 10, [], 0);",
          { "Cannot render donut with radius 1/10, width=20, height=20, 0 segments and space=0" } },
    });
}

TEST(ScriptPng, GraphDrawsUnderItsValues)
{
    script_harness h;
    h.run(canvas_prelude);
    // The undefined argument makes the second fill colour follow the first, and the line width of
    // 0 asks for no line.
    std::string path = serialized_file(h,
        "var c = canvas(); c.pngSize(4, 4); var blue = system.pngColor(0, 0, 255);"
        "c.pngGraph(0, 0, 4, 4, [0, 0], blue, blue, undefined, 0);", "graph.png");
    std::string flat = decoded(path);
    EXPECT_EQ(flat.substr(0, 4), "4 4 ");
    // A flat line at 0 fills the bottom row only.
    std::string transparent(4 * 8, '0');
    // The size prefix takes four characters, and the three upper rows are 3 * 4 pixels of eight
    // digits, 96 in all.
    EXPECT_EQ(flat.substr(4, 3 * 4 * 8), transparent + transparent + transparent);
}

TEST(ScriptPng, TextWithATwoGlyphFont)
{
    script_harness h;
    h.run(canvas_prelude);
    // A 3 x 2 indexed strip: "A" the first two columns (black = full ink),
    // "B" the third; palette 0 white, 1 black.
    std::string font = run_checked(
        "python3 -c \"import struct,zlib,sys\n"
        "def ch(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d)&0xffffffff)\n"
        "raw=bytes([0,1,0,1, 0,1,1,0])\n"
        "sys.stdout.write((b'\\x89PNG\\r\\n\\x1a\\n'+ch(b'IHDR',struct.pack('>IIBBBBB',3,2,8,3,0,0,0))"
        "+ch(b'PLTE',bytes([255,255,255,0,0,0]))+ch(b'IDAT',zlib.compress(raw))+ch(b'IEND',b'')).hex())\"");
    // Stops here when Python produced nothing, rather than hand an empty strip to the font.
    ASSERT_FALSE(font.empty());
    // The PNG travels as hex, since it holds zero bytes and newlines, and becomes a buffer in the
    // global variable strip.
    js_push_buffer(h.ctx, from_std(from_hex(font)));
    duk_put_global_string(h.ctx, "strip");
    // The offsets make A 2 wide and B 1 wide. The text asks for a font that was not registered and
    // is still drawn, so the lookup falls back to the one that was.
    std::string path = serialized_file(h,
        "system.pngFont('tiny', strip, { A: 0, B: 2 }); var c = canvas(); c.pngSize(6, 2);"
        "c.pngWrite('AxB', 6, 1, system.pngColor(255, 0, 0), 'right', 'middle', 'unknown font');", "text.png");
    // Right-aligned at x 6 (width 3) and centred on y 1 (height 2): columns
    // 3..5, rows 0..1; "x" has no glyph and takes no room.
    std::string red = "ff0000ff", none = "00000000";
    // Ink: "A" row 0 its first column, row 1 both; "B" row 0 only.
    EXPECT_EQ(decoded(path), "6 2 " + none + none + none + red + none + red +
                                 none + none + none + red + red + none);
}

} // namespace

// JSON string escaping: the UTF-8 and Latin-1 paths, checked by table and
// by python3's json module, which must read every result back.
#include "core/encoding.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include "core/encoding.h"
#include "core/test_util.h"

TEST(JsonEscape, EscapesUtf8Text)
{
    static const struct {
        std::string in;
        std::string want;
    } rows[] = {
        { "", "" },
        { "plain text", "plain text" },
        { "say \"hi\"", "say \\\"hi\\\"" },
        { "a\\b", "a\\\\b" },
        { "/", "/" },
        { "\x08\x0c\n\r\t", "\\b\\f\\n\\r\\t" },
        { std::string("\0", 1), "\\u0000" },
        { "\x01\x1f", "\\u0001\\u001f" },
        { "\x0b", "\\u000b" },
        { "\x7f~ ", "\x7f~ " },
        { "caf\xc3\xa9", "caf\xc3\xa9" },
        { "\xe2\x82\xac \xef\xbf\xbf \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
          "\xe2\x82\xac \xef\xbf\xbf \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf" },
        { "\xed\x9f\xbf", "\xed\x9f\xbf" },     // U+D7FF, just below the surrogates
        { "\xe0\xa0\x80", "\xe0\xa0\x80" },     // U+0800, the first three-byte form
        { "\xf0\x90\x80\x80", "\xf0\x90\x80\x80" },
        { "\"\xc3\xa9\"\n", "\\\"\xc3\xa9\\\"\\n" },
        // Ill-formed anywhere: the whole text goes the Latin-1 way.
        { "caf\xe9", "caf\\u00e9" },
        { "\xc3\xa9\xff", "\\u00c3\\u00a9\\u00ff" },
        { "\xc3", "\\u00c3" },                            // cut off
        { "\xe2\x82", "\\u00e2\\u0082" },                 // cut off
        { "\xc0\x80", "\\u00c0\\u0080" },                 // overlong
        { "\xc1\xbf", "\\u00c1\\u00bf" },                 // overlong
        { "\xe0\x9f\xbf", "\\u00e0\\u009f\\u00bf" },      // overlong
        { "\xf0\x8f\xbf\xbf", "\\u00f0\\u008f\\u00bf\\u00bf" }, // overlong
        { "\xf4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080" }, // above U+10FFFF
        { "\xf5\x80\x80\x80", "\\u00f5\\u0080\\u0080\\u0080" },
        { "\x80", "\\u0080" },                            // lone continuation
        { "\xc3\x28", "\\u00c3(" },                       // bad continuation
        // A surrogate pair decoded one half at a time.
        { "\xed\xa0\xbd\xed\xb8\x80", "\\u00ed\\u00a0\\u00bd\\u00ed\\u00b8\\u0080" },
        { "q\"\x0b\xe9", "q\\\"\\u000b\\u00e9" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(to_std(hex_encode(from_std(r.in), false)));
        EXPECT_EQ(to_std(json_escape(from_std(r.in))), r.want);
    }
}

TEST(JsonEscape, EscapesEveryByteAsLatin1)
{
    static const struct {
        std::string in;
        std::string want;
    } rows[] = {
        { "", "" },
        { "plain ~", "plain ~" },
        { "\"\\", "\\\"\\\\" },
        { "\x08\x0c\n\r\t", "\\b\\f\\n\\r\\t" },
        // JSON has no "\v": a strict reader would refuse the document.
        { "\x0b", "\\u000b" },
        { std::string("\0\x1f", 2), "\\u0000\\u001f" },
        { "\x7f", "\\u007f" },
        { "\x80\xe9\xff", "\\u0080\\u00e9\\u00ff" },
        { "caf\xc3\xa9", "caf\\u00c3\\u00a9" }, // even well-formed UTF-8
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(to_std(hex_encode(from_std(r.in), false)));
        EXPECT_EQ(to_std(json_escape_latin1(from_std(r.in))), r.want);
    }
}

static void append_utf8(std::string& s, uint32_t c)
{
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | c >> 6);
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | c >> 12);
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | c >> 18);
        s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

static std::string random_utf8(std::mt19937& rng)
{
    std::string s;
    int n = static_cast<int>(rng() % 24);
    for (int i = 0; i < n; i++) {
        uint32_t c;
        switch (rng() % 5) {
        case 0: c = rng() % 0x80; break; // controls, quotes and backslashes included
        case 1: c = 0x80 + rng() % 0x780; break;
        case 2: c = 0x800 + rng() % (0xD800 - 0x800); break;
        case 3: c = 0xE000 + rng() % 0x2000; break;
        default: c = 0x10000 + rng() % 0x100000; break;
        }
        append_utf8(s, c);
    }
    return s;
}

// Mostly bytes that start or continue multi-byte sequences, so that nearly
// well-formed texts are common.
static std::string random_bytes(std::mt19937& rng)
{
    static const uint8_t picks[] = { 'a', '"', '\\', 0x0b, 0x00, 0x7f, 0x80, 0x8f, 0x90, 0x9f,
                                     0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xec,
                                     0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xff };
    std::string s;
    int n = static_cast<int>(rng() % 8);
    for (int i = 0; i < n; i++)
        s += static_cast<char>(picks[rng() % sizeof picks]);
    return s;
}

// Each line: the expected reading ("utf8", "latin1", or "auto": UTF-8 when
// python finds the input well-formed, else Latin-1), the input in hex, our
// escaped text. The output lists mismatches and ends with "checked N".
static const char python_check[] = R"(
import json, sys
checked = 0
for line in open(sys.argv[1], 'rb').read().split(b'\n'):
    if not line:
        continue
    kind, hexed, ours = line.split(b'\t', 2)
    data = bytes.fromhex(hexed.decode())
    checked += 1
    try:
        got = json.loads('"' + ours.decode('utf-8') + '"')
    except Exception as e:
        print('unreadable', hexed.decode(), repr(ours), e)
        continue
    if kind == b'auto':
        try:
            want = data.decode('utf-8')
        except UnicodeDecodeError:
            want = data.decode('latin-1')
    elif kind == b'utf8':
        want = data.decode('utf-8')
    else:
        want = data.decode('latin-1')
    if got != want:
        print('mismatch', kind.decode(), hexed.decode(), repr(ours))
print('checked', checked)
)";

TEST(JsonEscape, PythonReadsBackEveryResult)
{
    std::mt19937 rng(7);
    std::string cases;
    int count = 0;
    auto add = [&](const char* kind, const std::string& in, const str& ours) {
        cases += kind;
        cases += '\t';
        cases += to_std(hex_encode(from_std(in), false));
        cases += '\t';
        cases += to_std(ours);
        cases += '\n';
        count++;
    };
    for (int i = 0; i < 3000; i++) {
        std::string text = random_utf8(rng);
        add("utf8", text, json_escape(from_std(text)));
    }
    for (int i = 0; i < 3000; i++) {
        std::string bytes = random_bytes(rng);
        add("auto", bytes, json_escape(from_std(bytes)));
        add("latin1", bytes, json_escape_latin1(from_std(bytes)));
    }
    std::ofstream("check_json.py") << python_check;
    std::ofstream("json_cases.txt", std::ios::binary) << cases;
    std::string out;
    FILE* p = popen("python3 check_json.py json_cases.txt", "r");
    ASSERT_NE(p, nullptr);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);
    EXPECT_EQ(out, "checked " + std::to_string(count) + "\n");
}

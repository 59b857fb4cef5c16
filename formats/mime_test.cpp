// MIME builders and the splitter, and a two-part body read back by python3's
// email package (mime_test.py).
#include "formats/mime.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "core/test_util.h"

namespace {

// Checks the builders byte for byte, the splitter with a table of small bodies, and then both
// together against Python's parser. In the last test the body goes to the script as hex in one
// file and comes back as one line for each part in another, and each part is compared with its
// source and with the splitter's piece. Those files are written to the working directory.
std::vector<std::string> texts(const std::vector<str>& list)
{
    std::vector<std::string> out;
    for (const str& s : list)
        out.push_back(to_std(s));
    return out;
}

std::string script_path()
{
    return source_path("formats/mime_test.py");
}

} // namespace

TEST(Mime, BuildersWriteTheirLines)
{
    str out;
    str b = str_from_cstr("b-xyz");
    mime_boundary_line(out, b);
    mime_header_line(out, str_from_cstr("Content-Id"), str_from_cstr("<img1>"));
    // The content mixes the line ends: a lone LF, a lone CR, then a CR LF that ends an empty line,
    // and a last line without an end. "..two" gets a third dot, since one is added whenever a line
    // begins with a dot.
    mime_part_header(out, str_from_cstr("text/plain"), str_from_cstr(".dot\nplain\r\r\n..two"), 1);
    mime_boundary_line(out, b);
    // Mode 0 leaves the leading dot and the bare LF as they are; only the CR LF that closes the
    // part is added.
    mime_part_header(out, str_from_cstr("application/octet-stream"), str_from_cstr(".raw\n"), 0);
    mime_final_boundary(out, b);
    EXPECT_EQ(to_std(out),
              "--b-xyz\r\n"
              "Content-Id: <img1>\r\n"
              "Content-Type: text/plain\r\n\r\n"
              "..dot\r\nplain\r\n\r\n...two\r\n\r\n"
              "--b-xyz\r\n"
              "Content-Type: application/octet-stream\r\n\r\n"
              ".raw\n\r\n"
              "--b-xyz--\r\n");
    // Two lines, the first with a dot, the second without a line end.
    str two;
    mime_part_header(two, str_from_cstr("t/p"), str_from_cstr(".a\r\nb"), 1);
    EXPECT_EQ(to_std(two), "Content-Type: t/p\r\n\r\n..a\r\nb\r\n\r\n");
    str none;
    // Empty content gives the line loop no pass, so the closing CR LF directly follows the empty
    // line.
    mime_part_header(none, str_from_cstr("t/p"), empty_str, 1);
    EXPECT_EQ(to_std(none), "Content-Type: t/p\r\n\r\n\r\n");

    std::string boundary = to_std(make_mime_boundary());
    ASSERT_EQ(boundary.size(), 28u);
    EXPECT_EQ(boundary.substr(0, 2), "b-");
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz", 2),
              std::string::npos);
    EXPECT_NE(to_std(make_mime_boundary()), boundary);
}

TEST(Mime, SplitsBodiesAtDelimiters)
{
    // In "--bA--b--b--" the text after the second delimiter is "--b--". Its first two characters
    // already count as the end mark, so the list stops with "A".
    static const struct {
        const char* body;
        const char* boundary;
        std::vector<std::string> parts;
    } rows[] = {
        { "--b\r\nA\r\n--b\r\nB\r\n--b--\r\nepilogue", "b", { "A\r\n", "B\r\n" } },
        { "preamble\r\n--b\r\nA\r\n--b--", "b", { "preamble\r\n", "A\r\n" } },
        { "--bA--b--b--", "b", { "A" } },
        { "--b--\r\n--b\r\nlater\r\n", "b", {} },
        { "--b\r\n--b\r\n--b--", "b", {} },
        { "--b\r\nunterminated", "b", {} },
        { "no delimiter at all", "b", {} },
        { "--b\r\nA", "", {} },
        { "", "b", {} },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        EXPECT_EQ(texts(split_mime_parts(str_from_cstr(r.body), str_from_cstr(r.boundary))),
                  r.parts);
    }
}

TEST(Mime, PythonEmailSplitsOurBodyIntoTheSameParts)
{
    if (!run_ok("python3 -c 'import email'"))
        GTEST_SKIP() << "python3 is not installed";
    static const struct {
        const char* type;
        const char* content;
    } parts[] = {
        { "application/sdp", "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\nm=audio 4000 RTP/AVP 0\r\n" },
        { "application/pidf+xml;charset=utf-8", "<presence>\r\n  <tuple id=\"t\"/>\r\n</presence>" },
    };
    str boundary = make_mime_boundary();
    str body;
    for (const auto& p : parts) {
        mime_boundary_line(body, boundary);
        mime_header_line(body, str_from_cstr("Content-Disposition"), str_from_cstr("session"));
        // No line of these contents begins with a dot, so line mode changes nothing but a missing
        // last line end and the payloads can be compared directly.
        mime_part_header(body, str_from_cstr(p.type), str_from_cstr(p.content), 1);
    }
    mime_final_boundary(body, boundary);
    std::string content_type = "multipart/mixed;boundary=\"" + to_std(boundary) + "\"";
    {
        // The block closes the stream, and so flushes the file, before the script reads it. Hex
        // keeps the CR LFs of the body from breaking the two-line form.
        std::ofstream in("mime_in.txt");
        in << to_hex(content_type) << "\n" << to_hex(to_std(body)) << "\n";
    }
    ASSERT_TRUE(run_ok("python3 '" + script_path() + "' mime_in.txt mime_out.txt"));
    std::vector<std::string> lines = lines_of(read_whole("mime_out.txt"));
    ASSERT_EQ(lines.size(), 2u);

    std::vector<str> ours = split_mime_parts(body, boundary);
    ASSERT_EQ(ours.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        // Type and payload are both in hex, so the first blank is the separator even when the type
        // itself holds blanks.
        size_t blank = lines[i].find(' ');
        ASSERT_NE(blank, std::string::npos);
        EXPECT_EQ(from_hex(lines[i].substr(0, blank)), parts[i].type);
        std::string payload = from_hex(lines[i].substr(blank + 1));
        // Ours keeps the CR LF that RFC 2046 5.1.1 gives to the next
        // delimiter; every content line ends with CR LF.
        std::string piece = to_std(ours[i]);
        // The first empty line ends the part's header lines; the four bytes found are skipped to
        // reach the content.
        size_t split = piece.find("\r\n\r\n");
        ASSERT_NE(split, std::string::npos);
        EXPECT_EQ(piece.substr(split + 4), payload + "\r\n");
        std::string content = parts[i].content;
        // The second content has no line end of its own and line mode gave it one, so the expected
        // text gets it too.
        if (content.size() < 2 || content.substr(content.size() - 2) != "\r\n")
            content += "\r\n";
        EXPECT_EQ(payload, content);
    }
}

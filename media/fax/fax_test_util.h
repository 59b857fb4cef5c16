// Helpers of the fax tests: the reference pages made by
// testdata/fax_peer.py (Pillow), files in the test's scratch folder, bits as
// '0'/'1' texts, and feeding coded bytes to a receiver.
//
// The reference tools: libtiff-tools (tiffcp codes pages as g3:1d and g3:2d,
// fax2tiff decodes what we code), poppler-utils (pdfinfo, pdftoppm,
// pdfimages) and qpdf read the documents. Tests that need one skip
// without it.
#pragma once
#include <cstdint>
#include <fstream>
#include <string>
#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "media/fax/fax_receiver.h"

namespace fax_test {

constexpr int PAGE_WIDTH = 1728;
constexpr int PAGE_HEIGHT = 1145;

inline std::string peer(const std::string& arguments)
{
    return "/usr/bin/python3 " + source_path("media/fax/testdata/fax_peer.py") + " " + arguments;
}

inline bool have_tools(const char* tools)
{
    return run_ok(std::string("for t in ") + tools + "; do command -v $t || exit 1; done") &&
           run_ok("/usr/bin/python3 -c 'import PIL'");
}

inline void write_file(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The rendered test page (raw bitmap), made once per test program.
inline const std::string& test_page()
{
    static std::string page;
    if (page.empty() && run_ok(peer("page fax_page.raw")))
        page = read_whole("fax_page.raw");
    return page;
}

// The test page as libtiff codes it ("g3:1d" or "g3:2d"): the bytes of its
// strips, MSB first; "" when a tool fails or the strips are not MSB first.
inline std::string libtiff_coded_page(const std::string& coding)
{
    if (test_page().empty())
        return "";
    write_file("libtiff_source.raw", test_page());
    std::string name = "libtiff_" + coding.substr(3);
    bool two_d = coding == "g3:2d";
    if (!run_ok(peer("tiff libtiff_source.raw 1728 libtiff_source.tif")) ||
        !run_ok("tiffcp -c " + coding + " libtiff_source.tif " + name + ".tif") ||
        run(peer("strip " + name + ".tif " + name + ".bin")) !=
            std::string("fill 1 options ") + (two_d ? "1" : "0") + "\n")
        return "";
    return read_whole(name + ".bin");
}

inline std::string bits_text(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes)
        for (int i = 7; i >= 0; i--)
            out += (c >> i & 1) ? '1' : '0';
    return out;
}

inline void receive_text(fax_receiver& r, const std::string& bits)
{
    for (char c : bits)
        t4_receive_bit(r, c == '1');
}

// Every bit of the bytes, most significant first.
inline void receive_bytes(fax_receiver& r, const std::string& bytes)
{
    for (unsigned char c : bytes)
        for (int i = 7; i >= 0; i--)
            t4_receive_bit(r, c >> i & 1);
}

inline std::string eol() { return "000000000001"; }

} // namespace fax_test

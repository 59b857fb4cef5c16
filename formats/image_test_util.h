// Reading our PNG and BMP files back with the reference readers: python3
// (zlib and struct, Pillow where installed; image_test.py), pngcheck,
// pngfix and libpng's simplified API (linked into formats_tests only).
// Each reader that is missing skips.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if __has_include(<png.h>)
#include <png.h>
#define IMAGE_TEST_HAVE_LIBPNG 1
#endif

namespace image_test {

inline std::string script_path()
{
    const char* source = getenv("TELSRVD_SOURCE");
    if (source != nullptr && *source != 0)
        return std::string(source) + "/formats/image_test.py";
    std::string here = __FILE__;
    return here.substr(0, here.find_last_of('/') + 1) + "image_test.py";
}

inline void write_file(const std::string& path, const std::string& data)
{
    std::ofstream f(path, std::ios::binary);
    f << data;
}

inline std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline bool have(const char* tool)
{
    return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Standard output of a command, or "" with ok false when it failed.
inline std::string run(const std::string& command, bool& ok)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        ok = false;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    ok = pclose(p) == 0;
    return out;
}

// The pixels of a decoded PNG: width, height, colour type and the bytes of
// every row (filter bytes removed).
struct decoded {
    int width = -1;
    int height = -1;
    int colour_type = -1;
    std::string pixels;
};

// Runs python3 on every file in one go; each decoded file's result.
inline std::vector<decoded> python_decode(const std::vector<std::string>& paths)
{
    std::string command = "python3 '" + script_path() + "' png";
    for (const std::string& p : paths)
        command += " '" + p + "'";
    EXPECT_EQ(system(command.c_str()), 0) << command;
    std::vector<decoded> out;
    for (const std::string& p : paths) {
        decoded d;
        std::istringstream in(read_file(p + ".txt"));
        in >> d.width >> d.height >> d.colour_type;
        std::string row;
        while (in >> row)
            for (size_t i = 0; i + 1 < row.size(); i += 2)
                d.pixels += static_cast<char>(std::stoi(row.substr(i, 2), nullptr, 16));
        out.push_back(d);
    }
    return out;
}

inline bool libpng_available()
{
#ifdef IMAGE_TEST_HAVE_LIBPNG
    return true;
#else
    return false;
#endif
}

// libpng's simplified reader in the file's own format (grey+alpha or
// RGBA), so nothing is converted; false when libpng refuses the file.
inline bool libpng_decode(const std::string& file, decoded& out, std::string& error)
{
#ifdef IMAGE_TEST_HAVE_LIBPNG
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
        error = image.message;
        return false;
    }
    std::string buffer(PNG_IMAGE_SIZE(image), '\0');
    if (!png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr)) {
        error = image.message;
        png_image_free(&image);
        return false;
    }
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.colour_type = (image.format & PNG_FORMAT_FLAG_COLOR) ? 6 : 4;
    out.pixels = buffer;
    return true;
#else
    (void)file;
    (void)out;
    error = "no libpng";
    return false;
#endif
}

// pngcheck and pngfix on a file; "" when both accept it (or are missing).
inline std::string png_tools_refuse(const std::string& path)
{
    bool ok = true;
    std::string out;
    if (have("pngcheck")) {
        out = run("pngcheck '" + path + "' 2>&1", ok);
        if (!ok)
            return "pngcheck: " + out;
    }
    if (have("pngfix")) {
        out = run("pngfix '" + path + "' 2>&1", ok);
        if (!ok)
            return "pngfix: " + out;
    }
    return "";
}

} // namespace image_test

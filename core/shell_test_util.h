// Running reference tools (openssl, python3) from tests, in the test's
// scratch folder.
//
// A test whose tool is missing skips rather than fails.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <cstdint>
#include <string>
#include <vector>

// A file of the checkout, e.g. source_path("formats/deflate_test.py"): under
// $TELSRVD_SOURCE, which ctest sets, else in the tree this header is in.
inline std::string source_path(const std::string& relative)
{
    const char* source = getenv("TELSRVD_SOURCE");
    if (source != nullptr && *source != 0)
        return std::string(source) + "/" + relative;
    std::string here = __FILE__;
    return here.substr(0, here.rfind("/core/")) + "/" + relative;
}

inline bool have_openssl()
{
    return system("openssl version >/dev/null 2>&1") == 0;
}

// Runs a shell command; its standard output (standard error is dropped).
inline std::string run(const std::string& command)
{
    std::string out;
    FILE* f = popen(("{ " + command + "; } 2>/dev/null").c_str(), "r");
    if (f == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    pclose(f);
    return out;
}

// Whether a shell command succeeds; its output is dropped.
inline bool run_ok(const std::string& command)
{
    return system(("{ " + command + "; } >/dev/null 2>&1").c_str()) == 0;
}

inline std::string read_whole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes the file whole, replacing it; false when it could not be written.
inline bool write_text(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return !out.fail();
}

// Runs a command as given; its standard output, or "" when it could not
// run or ended with a failure.
inline std::string run_checked(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    if (pclose(p) != 0)
        out.clear();
    return out;
}

inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Repeatable bytes for reference comparisons (xorshift).
inline std::string pseudo_random(size_t n, uint64_t seed)
{
    std::string s;
    s.reserve(n);
    for (size_t i = 0; i < n; i++) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        s += static_cast<char>(seed >> 32);
    }
    return s;
}

// Every occurrence of from in text becomes to (scenario and script edits).
inline void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

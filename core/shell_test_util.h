// Running reference tools (openssl, python3) from tests, in the test's
// scratch folder.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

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

// Fresh tables for a fuzz target: built in a scratch folder of its own
// ("/tmp/<name>.<pid>"), filled by the target, and the folder the fuzzer
// started in made current again, since libFuzzer reads its corpus
// relative to it.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "config/settings.h"
#include "store/schema.h"

inline void fuzz_make_tables(const char* name, void (*fill)())
{
    char here[4096];
    if (getcwd(here, sizeof here) == nullptr)
        abort();
    std::string dir = std::string("/tmp/") + name + "." + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    if (chdir(dir.c_str()) != 0)
        abort();
    build_tables();
    init_setting_defaults();
    if (fill != nullptr)
        fill();
    if (chdir(here) != 0)
        abort();
}

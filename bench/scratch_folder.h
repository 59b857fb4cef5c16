// A benchmark's tables live in a scratch folder of their own, on /dev/shm
// when there is one (so row writes measure the code, not the disk), which
// is removed when the process exits.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Makes "<name>_<pid>" and changes into it; false when that fails.
inline bool enter_scratch_folder(const char* name)
{
    static std::string folder;
    struct stat st;
    folder = (stat("/dev/shm", &st) == 0 ? std::string("/dev/shm/") : std::string("./")) + name + "_" +
             std::to_string(getpid());
    mkdir(folder.c_str(), 0755);
    if (chdir(folder.c_str()) != 0)
        return false;
    atexit([] {
        if (chdir("/") == 0 && system(("rm -rf '" + folder + "'").c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", folder.c_str());
    });
    return true;
}

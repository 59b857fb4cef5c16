// baresip phones for the end-to-end tests: started as children of the test
// with their output in a file, waited for by what they print, stopped with
// one SIGTERM (a second one means "exit now", without the BYE), and the
// recordings sndfile writes. Each test writes its own phone configs.
#pragma once
#include <dirent.h>
#include <poll.h>
#include <signal.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/shell_test_util.h"
#include "tests/daemon_util.h"

// A python3 that has numpy (Debian's first: a python3 earlier on the path
// may not see Debian's modules); empty when there is none.
inline std::string numpy_python()
{
    for (const char* p : { "/usr/bin/python3", "python3" })
        if (system((std::string(p) + " -c 'import numpy' >/dev/null 2>&1").c_str()) == 0)
            return p;
    return "";
}

// baresip on the config folder with its output in out. No timeout(1) in
// between: it signals its process group as well.
inline pid_t start_baresip(const std::string& conf, const std::string& options, const std::string& out,
                           process_guard& guard)
{
    return start_shell("exec baresip -f '" + conf + "' " + options + " >'" + out + "' 2>&1", guard);
}

// Polls the phone's output for the text; false at the end of the time.
inline bool baresip_said(const std::string& out, const std::string& text, int timeout_ms)
{
    for (int waited = 0; waited <= timeout_ms; waited += 100) {
        if (read_file(out).find(text) != std::string::npos)
            return true;
        poll(nullptr, 0, 100);
    }
    return false;
}

// Waits for the phone to end by itself, else sends it one SIGTERM.
inline bool stop_baresip(pid_t pid, int timeout_ms, process_guard& guard)
{
    int status = 0;
    if (!wait_for_exit(pid, status, timeout_ms)) {
        kill(pid, SIGTERM);
        if (!wait_for_exit(pid, status, 5000))
            return false;
    }
    guard.reaped(pid);
    return true;
}

// The file sndfile wrote in the folder for the heard side of the call
// ("-dec.wav"); empty while there is none.
inline std::string baresip_heard_file(const std::string& records)
{
    std::string found;
    if (DIR* folder = opendir(records.c_str())) {
        while (dirent* e = readdir(folder)) {
            std::string name = e->d_name;
            if (name.size() > 8 && name.compare(name.size() - 8, 8, "-dec.wav") == 0)
                found = records + "/" + name;
        }
        closedir(folder);
    }
    return found;
}

// The dominant frequency of each quarter second of a recording, -1 for a
// quiet one (tests/fixtures/sip/attendant_baresip_tone.py, numpy).
inline std::vector<int> tone_quarters(const std::string& python, const std::string& wav)
{
    std::istringstream in(run(python + " '" + source_dir() + "/tests/fixtures/sip/attendant_baresip_tone.py' '" + wav +
                              "'"));
    int rate = 0;
    in >> rate;
    std::vector<int> out;
    for (std::string v; in >> v;)
        out.push_back(v == "-" ? -1 : std::stoi(v));
    return out;
}

// The quarters from the first one at the tone on, and how many of them are
// at it (within 15 Hz).
inline std::pair<size_t, size_t> tone_share(const std::vector<int>& quarters, int hz)
{
    size_t first = 0;
    while (first < quarters.size() && std::abs(quarters[first] - hz) > 15)
        first++;
    size_t at_tone = 0;
    for (size_t i = first; i < quarters.size(); i++)
        at_tone += std::abs(quarters[i] - hz) <= 15;
    return { quarters.size() - first, at_tone };
}

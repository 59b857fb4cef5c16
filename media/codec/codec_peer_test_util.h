// Shared by the codec tests that compare with sox, ffmpeg and numpy.
#pragma once
#include <cstdlib>
#include <fstream>
#include <string>
#include "core/shell_test_util.h"
#include "core/str.h"

namespace codec_peer {

inline bool have(const char* tools)
{
    return run_ok(std::string("for t in ") + tools + "; do command -v $t || exit 1; done") &&
           run("python3 " + source_path("media/codec/testdata/codec_ref.py") + " check") == "ok\n";
}

inline void write_file(const std::string& path, const str& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(str_peek(data), string_length(data));
}

inline str read_file(const std::string& path)
{
    std::string s = read_whole(path);
    return str_from_bytes(s.data(), static_cast<int64_t>(s.size()));
}

// SNR in dB of test against ref (s16le files), band-limited, best lag;
// with fit_gain the test signal is scaled by its least-squares gain first.
inline double snr(const std::string& ref, const std::string& test, int rate, int low, int high,
                  int max_lag, bool fit_gain = false)
{
    std::string out = run("python3 " + source_path("media/codec/testdata/codec_ref.py") + " snr " +
                          ref + " " + test + " " + std::to_string(rate) + " " + std::to_string(low) +
                          " " + std::to_string(high) + " " + std::to_string(max_lag) + (fit_gain ? " fit" : ""));
    return out.empty() ? -1000.0 : atof(out.c_str());
}

// RMS level in dBFS of an s16le file, leaving out the first skip samples.
inline double level_dbfs(const std::string& path, int skip = 0)
{
    std::string out = run("python3 " + source_path("media/codec/testdata/codec_ref.py") + " level " + path +
                          " " + std::to_string(skip));
    return out.empty() ? -1000.0 : atof(out.c_str());
}

} // namespace codec_peer

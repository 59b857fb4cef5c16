// A received mail as a mail program reads it (tests/tools/mail_read.py:
// python's email package) and its HTML part as headless Chromium draws it.
#pragma once
#include <map>
#include <sstream>
#include <string>

#include "core/shell_test_util.h"
#include "net/tunnel_test_util.h"
#include "tests/daemon_util.h"

// subject, from, message_id, date, zone (+HHMM), text, html, attachment,
// attachment_type; absent ones are not in the map.
inline std::map<std::string, std::string> read_received_mail(const std::string& path)
{
    std::map<std::string, std::string> out;
    std::istringstream lines(run("/usr/bin/python3 '" + source_path("tests/tools/mail_read.py") + "' '" + path + "'"));
    for (std::string line; std::getline(lines, line);) {
        size_t blank = line.find(' ');
        if (blank != std::string::npos)
            out[line.substr(0, blank)] = tunnel_test::unhex(line.substr(blank + 1));
    }
    return out;
}

// The HTML drawn into png_path; the PNG's size in bytes, 0 when Chromium
// is missing or drew nothing.
inline long draw_html(const std::string& html_path, const std::string& png_path)
{
    if (!have("chromium"))
        return 0;
    run("chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=700,1000 "
        "--screenshot='" + png_path + "' 'file://" + html_path + "' >/dev/null 2>&1");
    return static_cast<long>(read_file(png_path).size());
}

// Shell lines quoted in the README and the guides, for the tests that run them.
#pragma once
#include <string>

// The indented shell lines of a Markdown file between "<!-- BEGIN -->" and
// the next "<!-- END -->", every such block of the file in order, pointed
// at the daemon on http_port and the working directory dir (the docs say
// "http://127.0.0.1" and "var/").
inline std::string doc_shell_lines(const std::string& markdown, const std::string& begin, const std::string& end,
                                   int http_port, const std::string& dir)
{
    auto replace = [](std::string& text, const std::string& from, const std::string& to) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    };
    std::string script;
    const std::string open = "<!-- " + begin + " -->\n", close = "<!-- " + end + " -->";
    for (size_t at = markdown.find(open); at != std::string::npos; at = markdown.find(open, at)) {
        size_t stop = markdown.find(close, at);
        if (stop == std::string::npos)
            break;
        size_t line_start = at + open.size();
        while (line_start < stop) {
            size_t line_end = markdown.find('\n', line_start);
            std::string line = markdown.substr(line_start, line_end - line_start);
            line_start = line_end + 1;
            if (line.rfind("    ", 0) != 0)
                continue;
            line = line.substr(4);
            replace(line, "http://127.0.0.1", "http://127.0.0.1:" + std::to_string(http_port));
            replace(line, "var/", dir + "/");
            script += line + "\n";
        }
        at = stop;
    }
    return script;
}

// The end-to-end tests' side of tests/tools/csta_client.py: request
// documents, the client's steps as JSON lines, and its printed frames read
// back.
#pragma once
#include <fstream>
#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "formats/json_value.h"
#include "tests/daemon_util.h"

namespace csta_client {

// ED4 is the namespace request() puts on its documents, APPL that of the login document, and ED2
// is only the protocol version asked for at login.
const char* const ED4 = "http://www.ecma-international.org/standards/ecma-323/csta/ed4";
const char* const ED2 = "http://www.ecma.ch/standards/ecma-323/csta/ed2";
const char* const APPL = "http://www.ecma-international.org/standards/ecma-354/appl_session";

inline std::string json_quote(const std::string& s)
{
    std::string out = "\"";
    // Unsigned, because where char is signed a byte from 0x80 up would be negative and fall into
    // the c < 0x20 branch.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buffer[8];
            snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The inner text goes in as it is: it may hold elements, and a caller with plain text has to
// escape it first.
inline std::string request(const std::string& name, const std::string& inner = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + name + " xmlns=\"" + ED4 + "\">" + inner + "</" + name +
           ">";
}

inline std::string login_xml(const std::string& user, const std::string& password)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><StartApplicationSession xmlns=\"") + APPL +
           "\"><applicationInfo><applicationID>e2e</applicationID><applicationSpecificInfo><sessionLoginInfo>"
           "<userName>" + user + "</userName><password>" + password + "</password><domain>localhost</domain>"
           "</sessionLoginInfo></applicationSpecificInfo></applicationInfo><requestedProtocolVersions>"
           "<protocolVersion>" + ED2 + "</protocolVersion></requestedProtocolVersions></StartApplicationSession>";
}

// A step that sends one frame: step("0001", x, 1) gives {"send":[["0001","..."]],"expect":1}, with
// the document quoted as a JSON string.
inline std::string step(const std::string& invoke, const std::string& xml, int expect)
{
    return "{\"send\":[[" + json_quote(invoke) + "," + json_quote(xml) + "]],\"expect\":" + std::to_string(expect) +
           "}";
}

// With an empty xml the send list is [], so the step sends nothing and only waits; invoke is then
// ignored.
inline std::string until(const std::string& invoke, const std::string& xml, const std::string& root, int count)
{
    std::string send = xml.empty() ? "[]" : "[[" + json_quote(invoke) + "," + json_quote(xml) + "]]";
    return "{\"send\":" + send + ",\"until_root\":" + json_quote(root) + ",\"count\":" + std::to_string(count) +
           ",\"timeout\":90}";
}

// One printed frame: invoke, root, templ and xml come from the top level of the JSON line,
// call_id, monitor and info from its "fields" object.
struct frame_seen {
    std::string invoke, root, templ, call_id, monitor, info, xml;
};

// Replaces what the script held before. The stream closes on return, so the file is complete
// before a caller starts the client on it.
inline void write_steps(const std::string& script, const std::vector<std::string>& steps)
{
    std::ofstream s(script);
    for (const std::string& line : steps)
        s << line << "\n";
}

// The frames the client printed, in order.
inline std::vector<frame_seen> frames_printed(const std::string& out)
{
    std::vector<frame_seen> got;
    for (const std::string& line : lines_of(out)) {
        // rfind with position 0 is a prefix test. It drops the line the shell adds after the
        // client, which is not JSON.
        if (line.rfind("exit ", 0) == 0 || line.empty())
            continue;
        json_value v;
        json_parse(v, from_std(line));
        json_value fields = json_get_object(v, S("fields"));
        frame_seen f;
        f.invoke = to_std(json_get_string(v, S("invoke")));
        f.root = to_std(json_get_string(v, S("root")));
        f.templ = to_std(json_get_string(v, S("template")));
        f.call_id = to_std(json_get_string(fields, S("callID")));
        f.monitor = to_std(json_get_string(fields, S("monitorCrossRefID")));
        f.info = to_std(json_get_string(fields, S("localConnectionInfo")));
        f.xml = to_std(json_get_string(v, S("xml")));
        got.push_back(f);
    }
    return got;
}

// The script is the client's standard input. The echo comes last, so the client's status is found
// in the text and not in the status of the command.
inline std::string client_command(const std::string& script, int port)
{
    return "/usr/bin/python3 '" + source_dir() + "/tests/tools/csta_client.py' " + std::to_string(port) + " <'" +
           script + "'; echo \"exit $?\"";
}

// Runs the client on 127.0.0.1:port with the steps (written to script);
// out gets everything it printed, with "exit N" last.
inline std::vector<frame_seen> run_csta_client(const std::string& script, int port,
                                               const std::vector<std::string>& steps, std::string& out)
{
    write_steps(script, steps);
    out = run(client_command(script, port));
    return frames_printed(out);
}

// The same in the background, printing to out_path, for a test that must
// act once the client got so far (wait_printed).
inline pid_t start_csta_client(const std::string& script, int port, const std::vector<std::string>& steps,
                               const std::string& out_path, process_guard& guard)
{
    write_steps(script, steps);
    // The parentheses put the echo under the redirection too, so out_path ends with the "exit N"
    // line that wait_printed looks for.
    return start_shell("(" + client_command(script, port) + ") >'" + out_path + "' 2>&1", guard);
}

// Waits until the client has printed lines lines (true) or ended first.
inline bool wait_printed(const std::string& out_path, size_t lines, pid_t client)
{
    // 1200 rounds of 50 ms make about 60 s; after that the answer is false, as for a client that
    // ended.
    for (int i = 0; i < 1200; i++) {
        std::string text = read_file(out_path);
        // Checked before the end of the client, so one that printed enough and then exited still
        // counts as true. The "exit N" line is counted as well.
        if (lines_of(text).size() >= lines)
            return true;
        // Signal 0 only asks whether the process exists. An ended child not yet waited for still
        // exists, hence the search for the exit line as well.
        if (text.find("exit ") != std::string::npos || kill(client, 0) != 0)
            return false;
        poll(nullptr, 0, 50);
    }
    return false;
}

} // namespace csta_client

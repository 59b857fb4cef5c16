// The CSTA tests' fixture: the web tests' scratch store with its domain
// "pbx.example" and virtual control clock, the CSTA session table, and
// loopback connections whose client ends the tests read. Frames go into
// the connection's input and through csta_stream_input as the connection
// layer would hand them over.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/str_literal.h"
#include "store/table.h"
#include "web/csta/csta_link.h"
#include "web/csta/csta_names.h"
#include "web/csta/csta_sessions.h"
#include "web/server/web_test_util.h"

namespace csta_test {

// A frame as a client writes it.
inline std::string frame(const std::string& invoke_id, const std::string& xml)
{
    size_t n = 4 + invoke_id.size() + xml.size();
    std::string out(2, '\0');
    out += static_cast<char>((n >> 8) & 0xff);
    out += static_cast<char>(n & 0xff);
    return out + invoke_id + xml;
}

struct parsed_frame {
    int length = 0;       // the length field
    std::string invoke_id;
    std::string xml;
};

// Cuts what a client received into frames; a tail that is no whole frame
// becomes a frame with length -1.
inline std::vector<parsed_frame> frames(const std::string& bytes)
{
    std::vector<parsed_frame> out;
    size_t at = 0;
    while (at < bytes.size()) {
        parsed_frame f;
        if (bytes.size() - at < 8) {
            f.length = -1;
            out.push_back(f);
            break;
        }
        f.length = (static_cast<uint8_t>(bytes[at + 2]) << 8) | static_cast<uint8_t>(bytes[at + 3]);
        if (f.length < 8 || at + f.length > bytes.size()) {
            f.length = -1;
            out.push_back(f);
            break;
        }
        f.invoke_id = bytes.substr(at + 4, 4);
        f.xml = bytes.substr(at + 8, f.length - 8);
        out.push_back(f);
        at += f.length;
    }
    return out;
}

// The text of the first element of that name in a document, "" when none.
inline std::string element_text(const std::string& xml, const std::string& name)
{
    size_t open = xml.find("<" + name + ">");
    if (open == std::string::npos)
        return "";
    size_t begin = open + name.size() + 2;
    size_t end = xml.find("</" + name + ">", begin);
    return end == std::string::npos ? "" : xml.substr(begin, end - begin);
}

inline std::string error_name(const std::string& xml)
{
    return xml.find("<CSTAErrorCode") == std::string::npos ? "" : element_text(xml, "operation");
}

inline std::string login_xml(const std::string& user, const std::string& password, const std::string& domain,
                             const std::string& duration = "")
{
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><StartApplicationSession xmlns=\"" +
                    std::string(CSTA_NS_APPL_SESSION) + "\"><applicationInfo><applicationID>test</applicationID>"
                    "<applicationSpecificInfo><sessionLoginInfo><userName>" + user + "</userName><password>" +
                    password + "</password>";
    if (!domain.empty())
        x += "<domain>" + domain + "</domain>";
    x += "</sessionLoginInfo></applicationSpecificInfo></applicationInfo>"
         "<requestedProtocolVersions><protocolVersion>" + std::string(CSTA_NS_ED2) +
         "</protocolVersion></requestedProtocolVersions>";
    if (!duration.empty())
        x += "<requestedSessionDuration>" + duration + "</requestedSessionDuration>";
    return x + "</StartApplicationSession>";
}

inline std::string request_xml(const std::string& name, const std::string& inner = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + name + " xmlns=\"" + CSTA_NS_ED4 + "\">" + inner +
           "</" + name + ">";
}

class CstaTest : public web_test::WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        csta_init_session_table();
        drop_all_rows(csta_session_table);
    }
    void TearDown() override
    {
        drop_all_rows(csta_session_table);
        WebTest::TearDown();
    }

    struct client {
        connection* c = nullptr;
        int fd = -1;
        int id = 0;
    };
    client open_client()
    {
        client k;
        k.c = &connect_pair(false, &k.fd);
        k.c->protocol = CONNECTION_CSTA;
        k.id = k.c->id;
        return k;
    }
    // Hands bytes to the link as the connection layer does; what the
    // client then reads.
    std::string feed(client& k, const std::string& bytes)
    {
        connection* c = find_connection(k.id);
        if (c == nullptr)
            return "";
        append_bytes(c->input, bytes.data(), static_cast<int>(bytes.size()));
        csta_stream_input(*c);
        return drain_client(k.fd);
    }
    // One request, its one answer frame.
    parsed_frame ask(client& k, const std::string& xml, const std::string& invoke_id = "0001")
    {
        std::vector<parsed_frame> got = frames(feed(k, frame(invoke_id, xml)));
        EXPECT_EQ(got.size(), 1u) << xml;
        return got.empty() ? parsed_frame() : got[0];
    }
    // A session for the client; its id.
    std::string login(client& k, const std::string& user, const std::string& password,
                      const std::string& domain_name = "pbx.example", const std::string& duration = "")
    {
        parsed_frame f = ask(k, login_xml(user, password, domain_name, duration));
        return element_text(f.xml, "sessionID");
    }
    int extension(const char* name, const char* web_pass)
    {
        int a = account(name);
        if (web_pass != nullptr)
            set_account_setting(a, S("web_pass"), S(web_pass));
        return a;
    }
};

} // namespace csta_test

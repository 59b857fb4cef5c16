// The pieces of the SMTP dialogue that are plain text: the reply reader
// with its capabilities, the envelope address forms, the header encoder
// (read back by python's email.header) and the message text.
#include "features/email/smtp_dialogue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "core/encoding.h"
#include "features/email/email_test_util.h"

using namespace email_test;

namespace {

// The host's zone for one test: TZ set and read, the old value back after.
class host_zone {
public:
    explicit host_zone(const char* zone)
    {
        const char* old = getenv("TZ");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~host_zone()
    {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    host_zone(const host_zone&) = delete;
    host_zone& operator=(const host_zone&) = delete;

private:
    bool had_ = false;
    std::string old_;
};

struct reply_row {
    const char* buffer;
    const char* tls_mode;
    int code;
    const char* left;      // the buffer afterwards
    const char* auth;      // auth_method afterwards
    bool starttls;
};

} // namespace

TEST(ParseSmtpReply, CompleteRepliesAndCapabilities)
{
    static const reply_row rows[] = {
        { "220 mail ready\r\n", "true", 220, "", "", false },
        { "220 mail re", "true", 0, "220 mail re", "", false },
        { "22", "true", 0, "22", "", false },
        { "220", "true", 0, "220", "", false },          // the line end is still to come
        { "250\r\n", "true", 250, "", "", false },       // a code without text is a reply
        { "220 a\n", "true", 220, "", "", false },        // a bare LF ends a line too
        // Lines of a reply whose last line is still to come: taken (their
        // capabilities count), the code waits for the last line.
        { "250-mail\r\n250-SIZE 1000\r\n", "true", 0, "", "", false },
        { "250-mail\r\n250-AUTH LOGIN PLAIN\r\n250 STARTTLS\r\n", "true", 250, "", "PLAIN", true },
        { "250-mail\r\n250-AUTH PLAIN LOGIN\r\n250 OK\r\n", "true", 250, "", "PLAIN", false },
        { "250-mail\r\n250-auth login\r\n250 OK\r\n", "true", 250, "", "LOGIN", false },
        { "250-mail\r\n250 AUTH CRAM-MD5\r\n", "true", 250, "", "", false },
        // STARTTLS is only taken where the connection's mode allows it.
        { "250-mail\r\n250 STARTTLS\r\n", "false", 250, "", "", false },
        { "250-mail\r\n250 STARTTLS\r\n", "tls", 250, "", "", false },
        { "502 5.5.2 no\r\n", "true", 502, "", "", false },
        // The code is the last line's with a blank after it.
        { "220 first\r\n250 second\r\n", "true", 250, "", "", false },
    };
    for (const reply_row& r : rows) {
        SCOPED_TRACE(r.buffer);
        smtp_connection c;
        smtp_connection_init(c);
        c.tls_mode = S(r.tls_mode);
        str buffer = S(r.buffer);
        EXPECT_EQ(parse_smtp_reply(buffer, c), r.code);
        EXPECT_EQ(to_std(buffer), r.left);
        EXPECT_EQ(to_std(c.auth_method), r.auth);
        EXPECT_EQ(c.starttls_offered, r.starttls);
        smtp_connection_destroy(c);
    }
}

TEST(ParseSmtpReply, StarttlsLineCountsAcrossReads)
{
    smtp_connection c;
    smtp_connection_init(c);
    c.tls_mode = S("true");
    c.auth_method = S("LOGIN"); // kept from an earlier dialogue until an AUTH line
    str buffer = S("250-mail\r\n250-STARTTLS\r\n");
    EXPECT_EQ(parse_smtp_reply(buffer, c), 0);
    append_cstr(buffer, "250 SIZE 10\r\n");
    EXPECT_EQ(parse_smtp_reply(buffer, c), 250);
    EXPECT_TRUE(c.starttls_offered);
    EXPECT_EQ(to_std(c.auth_method), "LOGIN");
    smtp_connection_destroy(c);
}

TEST(EnvelopeAddress, CommandForms)
{
    static const struct { const char* text; const char* want; } rows[] = {
        { "", "" },
        { "<a@b>", "<a@b>" },
        { "a@b", "<a@b>" },
        { "Jo <a@b>", "<a@b>" },
        { "\"Jo <x@y>\" a@b", "<a@b>" },
        { "\"Jo\" <a@b>", "<a@b>" },
        { "<x <a@b>>", "<a@b>" },
        { "a@b>", "a@b>" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(to_std(envelope_address(S(r.text))), r.want);
    }
    EXPECT_EQ(to_std(angle_address(S(""))), "");
    EXPECT_EQ(to_std(angle_address(S("<a"))), "<a");
    EXPECT_EQ(to_std(angle_address(S("a"))), "<a>");
}

TEST(EncodeHeaderLine, PlainFitsOnOneLineWithoutBlank)
{
    std::string fits(71 - 8, 'x');
    EXPECT_EQ(to_std(encode_header_line(S("Subject"), S(fits))), "Subject:" + fits);
    // Long plain ASCII is folded before a blank, never encoded: a
    // Content-Type keeps its boundary readable.
    std::string type = "multipart/alternative;boundary=\"b-" + std::string(26, 'k') + "\"";
    EXPECT_EQ(to_std(encode_header_line(S("Content-Type"), S(type))), "Content-Type:" + type);
    std::string words = std::string(50, 'a') + " " + std::string(30, 'b') + " c";
    EXPECT_EQ(to_std(encode_header_line(S("Subject"), S(words))),
              "Subject:" + std::string(50, 'a') + "\r\n " + std::string(30, 'b') + " c");
    // "=?" in the text, or a byte outside printable ASCII, and it is encoded.
    EXPECT_EQ(to_std(encode_header_line(S("Subject"), S("a =?b"))), "Subject: =?UTF-8?Q?a_=3D=3Fb?=");
    EXPECT_EQ(to_std(encode_header_line(S("Subject"), S("K\xc3\xb6ln_a?"))),
              "Subject: =?UTF-8?Q?K=C3=B6ln=5Fa=3F?=");
    EXPECT_FALSE(header_needs_encoding(S("plain ASCII ~ text")));
    EXPECT_TRUE(header_needs_encoding(S("tab\there")));
    EXPECT_TRUE(header_needs_encoding(S("line\r\nBcc: x@y")));
    EXPECT_TRUE(header_needs_encoding(S("del\x7f")));
}

// python's email.header reads back what we encode, and no line passes 76.
TEST(EncodeHeaderLine, PythonDecodesEncodedWords)
{
    std::string long_subject;
    while (long_subject.size() < 200)
        long_subject += "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x93\x9e ";
    const std::string rows[] = {
        "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln",
        long_subject,
        std::string(150, 'a') + "?=_ \xc3\xa9",
        "line\r\nBcc: evil@example.com",
    };
    for (const std::string& subject : rows) {
        SCOPED_TRACE(subject);
        std::string line = to_std(encode_header_line(S("Subject"), S(subject)));
        std::ofstream("header.txt", std::ios::binary) << line;
        std::string out = run_checked("/usr/bin/python3 " +
                                      source_path("features/email/testdata/mail_check.py") +
                                      " header header.txt");
        if (out.empty())
            GTEST_SKIP() << "python3 could not read the header";
        std::string decoded_hex = out.substr(0, out.find(' '));
        int longest = std::stoi(out.substr(out.find(' ') + 1));
        EXPECT_EQ(unhex(decoded_hex), subject);
        EXPECT_LE(longest, 76);
        // Every folded line is a whole encoded word.
        for (const std::string& l : lines_of(line))
            EXPECT_EQ(l.substr(l.size() - (l.back() == '\r' ? 3 : 2), 2), "?=");
    }
}

// A mail reader finds the display name and the address of every sender
// or recipient we write, whatever the name holds.
TEST(EncodeAddressHeaderLine, ReadersParseNameAndAddress)
{
    static const struct {
        const char* value;
        const char* line;      // exact, where the form is fixed
        const char* display;
        const char* address;
    } rows[] = {
        { "PBX<pbx@example.com>", "From: \"PBX\" <pbx@example.com>", "PBX", "pbx@example.com" },
        { "<pbx@example.com>", "From: <pbx@example.com>", "", "pbx@example.com" },
        { "pbx@example.com", "From: <pbx@example.com>", "", "pbx@example.com" },
        { "\"Smith, Jo\" <jo@x.org>", "From: \"Smith, Jo\" <jo@x.org>", "Smith, Jo", "jo@x.org" },
        { "\"Say \\\"hi\\\"\" <jo@x.org>", nullptr, "Say \"hi\"", "jo@x.org" },
        { "J\xc3\xb6rg M\xc3\xbcller <j@x.org>", nullptr, "J\xc3\xb6rg M\xc3\xbcller", "j@x.org" },
        { "\xe2\x82\xac Sales (EU) <s@x.org>", nullptr, "\xe2\x82\xac Sales (EU)", "s@x.org" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        std::string line = to_std(encode_address_header_line(S("From"), S(r.value)));
        if (r.line != nullptr) {
            EXPECT_EQ(line, r.line);
        }
        std::ofstream("address.txt", std::ios::binary) << line;
        std::string out = run_checked("/usr/bin/python3 " +
                                      source_path("features/email/testdata/mail_check.py") +
                                      " address address.txt");
        if (out.empty())
            GTEST_SKIP() << "python3 could not read the header";
        std::string display_hex = out.substr(0, out.find(' '));
        std::string address = out.substr(out.find(' ') + 1);
        while (!address.empty() && (address.back() == '\n' || address.back() == '\r'))
            address.pop_back();
        EXPECT_EQ(display_hex == "-" ? "" : unhex(display_hex), r.display) << line;
        EXPECT_EQ(address, r.address) << line;
    }
    // What is no single address goes out as any other header.
    EXPECT_EQ(to_std(encode_address_header_line(S("Cc"), S("not an address"))), "Cc:not an address");
}

TEST(EncodeHeaderLine, FoldsOnlyBetweenCharacters)
{
    // 28 three-byte characters: each fold must fall before a lead byte.
    std::string text;
    for (int i = 0; i < 28; i++)
        text += "\xe2\x82\xac";
    std::string line = to_std(encode_header_line(S("Subject"), S(text)));
    for (size_t at = line.find("?=\r\n =?UTF-8?Q?"); at != std::string::npos;
         at = line.find("?=\r\n =?UTF-8?Q?", at + 1))
        EXPECT_EQ(line.substr(at + 15, 3), "=E2") << line;
}

TEST(SmtpMessageText, HeadersDateLengthAndStuffedBody)
{
    email_message m;
    m.headers.push_back({ S("Content-Type"), S("text/plain") });
    m.headers.push_back({ S("-internal"), S("never sent") });
    m.headers.push_back({ S("Subject"), S("  padded \r\n") });
    m.body = S(".\r\n..x\nbare\rend.\r\n.");
    host_zone zone("UTC");
    std::string text = to_std(smtp_message_text(m, 1611841507));
    std::string body = ".\r\n..x\r\nbare\r\nend.\r\n.";
    EXPECT_EQ(text, "Content-Type:text/plain\r\n"
                    "Subject:padded\r\n"
                    "Date:Thu, 28 Jan 2021 13:45:07 +0000\r\n"
                    "MIME-Version:1.0\r\n"
                    "Content-Length:" + std::to_string(body.size()) + "\r\n"
                    "\r\n"
                    "..\r\n...x\r\nbare\r\nend.\r\n..\r\n.\r\n");
    // A body whose last line is ended, and an empty one, end with the "."
    // line alone: no empty line is added to what the receiver reads.
    static const char* const ended[][2] = { { "last\n", "last\r\n.\r\n" }, { "", ".\r\n" } };
    for (const auto& e : ended) {
        m.body = S(e[0]);
        text = to_std(smtp_message_text(m, 1611841507));
        EXPECT_EQ(text.substr(text.find("\r\n\r\n") + 4), e[1]) << e[0];
    }
}

// The Date carries the host's own offset, daylight time included.
TEST(SmtpMessageText, DateInTheHostZone)
{
    static const struct {
        const char* zone;
        int64_t time;
        const char* want;
    } rows[] = {
        { "UTC", 1611841507, "Date:Thu, 28 Jan 2021 13:45:07 +0000" },
        { "Europe/Berlin", 1611841507, "Date:Thu, 28 Jan 2021 14:45:07 +0100" },
        { "Europe/Berlin", 1625000000, "Date:Tue, 29 Jun 2021 22:53:20 +0200" },
        { "America/New_York", 1611841507, "Date:Thu, 28 Jan 2021 08:45:07 -0500" },
        { "Asia/Kolkata", 1611841507, "Date:Thu, 28 Jan 2021 19:15:07 +0530" },
    };
    email_message m;
    m.body = S("x");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.zone);
        host_zone zone(r.zone);
        std::string text = to_std(smtp_message_text(m, r.time));
        EXPECT_NE(text.find(std::string(r.want) + "\r\n"), std::string::npos) << text;
    }
}

TEST(AuthPlainToken, NulUserNulPasswordInOneLine)
{
    smtp_connection c;
    smtp_connection_init(c);
    c.user = S("jo@example.com");
    c.password = S(std::string(80, 'p'));
    std::string token = to_std(auth_plain_token(c));
    EXPECT_EQ(token.find('\r'), std::string::npos);
    EXPECT_EQ(to_std(base64_decode(S(token))), std::string("\0jo@example.com\0", 16) + std::string(80, 'p'));
    smtp_connection_destroy(c);
}

TEST(EhloCommand, SettingOrTheHostsName)
{
    harness h;
    // The host's name as the hostname tool prints it.
    std::string own = run_checked("hostname");
    if (!own.empty() && own.back() == '\n')
        own.pop_back();
    bool own_is_name = !own.empty() && own != "localhost" && own.find_first_not_of("0123456789.") != std::string::npos;
    std::string fallback = own_is_name ? own : "localhost";
    EXPECT_EQ(to_std(ehlo_command()), "EHLO " + fallback + "\r\n");
    h.setting(SETTING_EMAIL_DOMAIN, "pbx.example.com");
    EXPECT_EQ(to_std(ehlo_command()), "EHLO pbx.example.com\r\n");
    EXPECT_EQ(to_std(helo_command()), "HELO pbx.example.com\r\n");
    // Neither a command injection, an address nor "localhost" names this host.
    for (const char* bad : { "a\r\nMAIL FROM:<x@y>", "192.0.2.7", "localhost", "pbx example" }) {
        SCOPED_TRACE(bad);
        h.setting(SETTING_EMAIL_DOMAIN, bad);
        EXPECT_EQ(to_std(ehlo_command()), "EHLO " + fallback + "\r\n");
    }
}

// The harness of the account, status and report mail tests: the mail
// harness (queue, virtual clock, settings) and the mailbox harness (one
// domain, accounts, cell phones, a recording SMS script) together, mail
// templates written to a folder the file layer reads, call control's wall
// clock on a fixed moment, and the queued mails read back the way a server
// receives them, through python's email package.
//
// The reading is features/email/testdata/mail_check.py. The daemon's own
// report mails are tests/email_daemon_test.cpp's, started through
// TELSRVD_TEST_REPORT (features/email/test_mail.cpp).
#pragma once
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "calls/control/call_clock.h"
#include "core/file_layer.h"
#include "features/email/email_test_util.h"
#include "features/email/smtp_dialogue.h"
#include "features/mailbox/mailbox_test_util.h"

namespace report_test {

using email_test::S;

// One mail as python's email package read it.
struct parsed_part {
    std::string type, filename, payload, cid;
};
struct parsed_mail {
    std::string envelope_to; // first RCPT TO address
    std::string subject, from, to;
    std::vector<parsed_part> parts; // the text/plain twin of the HTML is not one
    std::string text;        // that twin, decoded
    std::string headers;     // the raw header block as sent
};

inline uint64_t& wall_ms()
{
    static uint64_t value = 0;
    return value;
}
inline uint64_t fixed_wall() { return wall_ms(); }
inline int64_t fixed_monotonic() { return email_test::virtual_clock::now_ns(); }

class harness {
public:
    harness()
    {
        std::filesystem::create_directories("templates");
        set_email_dir(S("templates"));
        ctrl_write_registry(SETTING_HTTP_CONTENT, S("plain"), false);
        ctrl_write_registry(SETTING_EMAIL_SMTP, S("mail.example.com"), false);
        ctrl_write_registry(SETTING_EMAIL_FROM, S("PBX <pbx@example.com>"), false);
        paged_delete_all_rows(emails);
        // 2021-01-28 13:45:07 UTC.
        wall_ms() = 1611841507000ULL;
        set_call_clocks(fixed_wall, fixed_monotonic);
    }
    ~harness()
    {
        set_call_clocks(nullptr, nullptr);
        set_email_dir(str());
        std::filesystem::remove_all("templates");
    }
    harness(const harness&) = delete;
    harness& operator=(const harness&) = delete;

    static void write_template(const std::string& name, const std::string& text)
    {
        std::ofstream("templates/" + name, std::ios::binary) << text;
    }

    // Every queued mail, oldest first, read by python; the queue is
    // emptied on the way.
    std::vector<parsed_mail> take_mails()
    {
        std::vector<parsed_mail> out;
        for (int n = 0;; n++) {
            email_message m;
            load_next_email(m, S("mail.example.com"));
            if (string_is_empty(m.body))
                break;
            paged_delete_row(emails, static_cast<int>(m.id));
            std::string text = to_std(smtp_message_text(m, 1611841507));
            // What the server keeps: the data without the final ".".
            text = text.substr(0, text.size() - 3);
            std::string path = "mail" + std::to_string(n) + ".eml";
            std::ofstream(path, std::ios::binary) << text;
            parsed_mail p;
            p.envelope_to = to_std(envelope_lookup(m, "to"));
            p.headers = text.substr(0, text.find("\r\n\r\n"));
            std::string lines = run_checked("/usr/bin/python3 " +
                                            source_path("features/email/testdata/mail_check.py") +
                                            " message " + path);
            size_t start = 0;
            while (start < lines.size()) {
                size_t end = lines.find('\n', start);
                if (end == std::string::npos)
                    end = lines.size();
                std::string line = lines.substr(start, end - start);
                start = end + 1;
                std::string word = line.substr(0, line.find(' '));
                std::string rest = line.size() > word.size() ? line.substr(word.size() + 1) : "";
                if (word == "subject")
                    p.subject = email_test::unhex(rest);
                else if (word == "from")
                    p.from = email_test::unhex(rest);
                else if (word == "to")
                    p.to = email_test::unhex(rest);
                else if (word == "text")
                    p.text = email_test::unhex(rest);
                else if (word == "cid" && !p.parts.empty())
                    p.parts.back().cid = rest;
                else if (word == "part") {
                    parsed_part part;
                    size_t a = rest.find(' ');
                    size_t b = rest.find(' ', a + 1);
                    part.type = rest.substr(0, a);
                    part.filename = rest.substr(a + 1, b - a - 1);
                    part.payload = email_test::unhex(rest.substr(b + 1));
                    p.parts.push_back(part);
                }
            }
            out.push_back(p);
        }
        return out;
    }

    email_test::harness mail;
    mailbox_test::harness box;
};

} // namespace report_test

// The mail tests' harness: fresh tables, the settings at their defaults,
// the log captured, a virtual clock under the control timer queue, the
// inbox recorder for the DNS requests posted to the server side, and the
// SMTP connections served by a real poll over their sockets.
//
// The servers are features/email/testdata/smtp_peer.py run by the system
// interpreter (aiosmtpd is a Debian package): "sink" is aiosmtpd with
// STARTTLS, direct TLS and AUTH as asked, "raw" a bare server the test
// drives line by line. peer(...) starts one on a free loopback port; its
// waits pump the harness, so the client runs while the test waits for the
// server's next line. The certificates come from
// crypto/testdata/make_tls_certs.sh ("root" trusted by trust_test_root,
// "ip" for 127.0.0.1, "stranger" from an authority nobody trusts).
#pragma once
#include <poll.h>

#include <string>
#include <vector>

#include "calls/messaging/messaging_test_util.h"
#include "config/config_install.h"
#include "config/settings.h"
#include "core/setting_names.h"
#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "crypto/cert_store.h"
#include "crypto/pem.h"
#include "crypto/x509.h"
#include "features/email/mail_queue.h"
#include "net/tunnel_test_util.h"
#include "runtime/log_test_util.h"
#include "runtime/pollset.h"
#include "runtime/process_counters.h"
#include "runtime/socket_test_util.h"
#include "runtime/timer.h"
#include "runtime/wire_schema.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace email_test {

struct virtual_clock {
    static int64_t& now_ns()
    {
        static int64_t value = 1000000000;
        return value;
    }
    static int64_t monotonic() { return now_ns(); }
};

inline str S(const std::string& text) { return from_std(text); }

// Every text and attachment of the global log, oldest first.
inline std::string whole_log()
{
    std::string out;
    mutex_lock(log_mutex, "whole_log", 1);
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next)
        out += to_std(n->entry.text) + "\n" + to_std(n->entry.attachment) + "\n";
    mutex_unlock(log_mutex, "whole_log", 2);
    return out;
}

inline std::string unhex(const std::string& h) { return tunnel_test::unhex(h); }
inline std::string hex(const std::string& bytes) { return tunnel_test::hex(bytes); }

class harness {
public:
    harness()
    {
        build_tables();
        init_setting_defaults();
        config_install();
        log_capture_all();
        smtp_connections_clear();
        paged_delete_all_rows(emails);
        clear_table(domains);
        emails_sent.store(0);
        emails_dropped.store(0);
        saved_clock_ = ctrl_timer_queue.clock;
        ctrl_timer_queue.clock = virtual_clock::monotonic;
        recorder.drain();
        recorder.take_commands();
    }
    ~harness()
    {
        smtp_connections_clear();
        recorder.drain();
        ctrl_timer_queue.clock = saved_clock_;
        init_setting_defaults();
        clear_log();
    }
    harness(const harness&) = delete;
    harness& operator=(const harness&) = delete;

    void setting(int index, const std::string& value)
    {
        ctrl_write_registry(index, from_std(value), false);
    }

    int add_domain(const char* name)
    {
        int d = create_row(domains, false);
        set(domains, d, domains_name, S(name), false, false);
        return d;
    }

    // One pass of the main loop's mail slot (at most wait_ms in poll), then
    // the timers already due.
    void pump(int wait_ms = 10)
    {
        pollset set;
        pollset_init(set);
        smtp_clients_poll_add(set);
        if (!pollset_is_empty(set))
            pollset_wait(set, wait_ms);
        smtp_clients_poll_serve(set, 0);
        recorder.drain();
    }

    // Moves the clock and runs what falls due, in deadline order.
    void advance_ms(int64_t ms) { recorder.advance(virtual_clock::now_ns(), ms); }

    // The DNS look-ups posted since the last call: "name type tag" each.
    std::vector<std::string> dns_requests()
    {
        std::vector<std::string> out;
        recorder.drain();
        for (const messaging_test::posted& p : recorder.take_commands()) {
            if (p.code != WIRE_DNS_REQUEST)
                continue;
            std::string name, type, tag;
            for (const auto& [code, value] : p.values) {
                if (code == DNS_REQUEST_NAME)
                    name = value;
                else if (code == DNS_REQUEST_TYPE)
                    type = value;
                else if (code == DNS_REQUEST_TAG)
                    tag = value;
            }
            out.push_back(name + " " + type + " " + tag);
        }
        return out;
    }

    // Pumps until the predicate holds; false when it never did (bounded,
    // so a broken peer cannot hang the test).
    template <typename F> bool pump_until(F done, int passes = 1500)
    {
        for (int i = 0; i < passes; i++) {
            if (done())
                return true;
            pump(i < 100 ? 2 : 20);
        }
        return done();
    }

    // A mail server on a free loopback port of the host (127.0.0.1 or ::1),
    // up when this returns; port 0 when it could not start.
    int peer(tunnel_test::peer_process& p, const std::string& mode, const std::string& host,
             const std::vector<std::string>& options = {})
    {
        int port = free_loopback_port(SOCK_STREAM);
        p.interpreter = "/usr/bin/python3";
        p.script = "features/email/testdata/smtp_peer.py";
        p.pump = [this] { pump(2); };
        std::vector<std::string> args = { mode, host, std::to_string(port) };
        args.insert(args.end(), options.begin(), options.end());
        if (!p.start(args) || p.wait_line("ready").empty())
            return 0;
        return port;
    }

    messaging_test::inbox_recorder recorder{ false, false };

private:
    int64_t (*saved_clock_)() = nullptr;
};

inline bool have_aiosmtpd()
{
    return run_ok("/usr/bin/python3 -c 'import aiosmtpd'");
}

// The test certificates in ./certs (made once per test program).
inline bool make_test_certificates()
{
    static int made = -1;
    if (made < 0)
        made = have_openssl() &&
                       run_ok("mkdir -p certs && cd certs && sh " +
                              source_path("crypto/testdata/make_tls_certs.sh"))
                   ? 1
                   : 0;
    return made == 1;
}

// Puts the test root into the certificate store's trusted authorities.
inline void trust_test_root()
{
    const str text = from_std(read_whole("certs/root.pem"));
    const std::vector<str> blocks = pem_blocks(text, "BEGIN CERTIFICATE", "END CERTIFICATE");
    if (blocks.empty())
        return;
    add_certificate(S("server"), x509_name_text(x509_parse(blocks[0]).subject), text, str());
}

// A queued mail as its row in "emails" holds it.
struct stored_mail {
    std::string adr, to, addresses, header, domain, body;
};

inline std::vector<stored_mail> stored_mails()
{
    std::vector<stored_mail> out;
    for (int row : paged_row_ids(emails))
        out.push_back({ to_std(paged_get(emails, row, emails_adr.name)),
                        to_std(paged_get(emails, row, emails_to.name)),
                        to_std(paged_get(emails, row, emails_addresses.name)),
                        to_std(paged_get(emails, row, emails_header.name)),
                        to_std(paged_get(emails, row, emails_domain.name)),
                        to_std(paged_get(emails, row, emails_body.name)) });
    return out;
}

// A mail stored for the server with the envelope, To list and body.
inline email_message make_mail(const std::string& from, const std::vector<std::string>& rcpts,
                               const std::string& body, int domain = 0)
{
    email_message m;
    m.envelope.push_back({ S("From"), S("<" + from + ">") });
    for (const std::string& r : rcpts) {
        m.envelope.push_back({ S("To"), S("<" + r + ">") });
        m.to.push_back(S("<" + r + ">"));
    }
    m.headers.push_back({ S("Subject"), S("Test") });
    m.headers.push_back({ S("From"), S("<" + from + ">") });
    m.body = from_std(body);
    m.domain = static_cast<uint32_t>(domain);
    return m;
}

} // namespace email_test

// The harness of the chat and lookup tests: fresh tables with one domain,
// accounts made by create_user, the log captured, WebSocket connections
// placed in the real connection table (no sockets: a recorder stands in
// for the frame writer), and recorders in the SMS script's and the push
// sender's entries.
#pragma once
#include <string>
#include <vector>

#include "calls/feature_services.h"
#include "config/accounts.h"
#include "config/config_hooks.h"
#include "config/config_install.h"
#include "config/settings.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "features/mailbox/account_lookup.h"
#include "net/connection.h"
#include "runtime/log_test_util.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace mailbox_test {

// Lets a test build a harness, fill tables through its helpers, run the code and compare sent()
// with the expected lines. The constructor swaps global hooks for the recorders and the destructor
// takes them out again, so harnesses must not overlap. Tables, hooks and connection_map are shared
// by the whole process: rows a test adds stay until the next constructor clears them, while
// connections go with the destructor.
inline str S(const std::string& text) { return from_std(text); }

// What the recorders saw, one line each, in order.
inline std::vector<std::string>& sent()
{
    // One list for all files that include this header, created on first use.
    static std::vector<std::string> lines;
    return lines;
}

// Fields are joined by single spaces with nothing to mark empty ones: domain 1 gives "sms 1 200
// 101 hello".
inline void record_sms(int domain, const str& from, const str& to, const str& text)
{
    sent().push_back("sms " + std::to_string(domain) + " " + to_std(from) + " " + to_std(to) + " " +
                     to_std(text));
}

inline void record_sms_wav(int domain, const str& from, const str& to, const str& text,
                           const str& link)
{
    sent().push_back("wav " + std::to_string(domain) + " " + to_std(from) + " " + to_std(to) + " " +
                     to_std(text) + " " + to_std(link));
}

inline void record_push(const str& token, const str& text, const str& title, const str& party)
{
    sent().push_back("push " + to_std(token) + " " + to_std(text) + " " + to_std(title) + " " +
                     to_std(party));
}

// Connection id and opcode come first, so a text frame to connection 7 reads "ws 7 1 " and the
// payload.
inline void record_frame(connection& c, int opcode, const str& payload)
{
    sent().push_back("ws " + std::to_string(c.id) + " " + std::to_string(opcode) + " " +
                     to_std(payload));
}

inline std::string whole_log()
{
    std::string out;
    for (const std::string& line : logged_lines())
        out += line + "\n";
    return out;
}

class harness {
public:
    // The order matters: tables and defaults come before the clearing, and the default domain
    // comes last, as clearing domains would remove it.
    harness()
    {
        build_tables();
        init_setting_defaults();
        config_install();
        log_capture_all();
        // Rows of an earlier test go here; a test that uses a table not listed has to clear it
        // itself.
        for (table* t : { &domains, &users, &user_alias, &extensions, &acds, &cells, &fcmregs })
            clear_table(*t);
        paged_delete_all_rows(chist);
        paged_delete_all_rows(chat);
        account_lookup_clear();
        sent().clear();
        // Saved before it is overwritten, or the destructor would put the recorder back.
        saved_frame_ = connection_hooks.send_websocket;
        connection_hooks.send_websocket = record_frame;
        feature_hooks.send_sms = record_sms;
        feature_hooks.js_sms_send_wav = record_sms_wav;
        feature_hooks.send_push_notification = record_push;
        config_hooks.email_address_changed = email_index_change;
        domain = add_domain("pbx.example");
    }
    ~harness()
    {
        // Takes out the connections placed by websocket() and leaves others alone.
        for (int id : connections_)
            connection_map.erase(id);
        connection_hooks.send_websocket = saved_frame_;
        // Reset to a default-constructed set, not to the values found at the start as with the
        // frame writer.
        feature_hooks = feature_services();
        config_hooks.email_address_changed = nullptr;
        account_lookup_clear();
        init_setting_defaults();
        clear_log();
    }
    // A copy would restore the hooks and erase the connections a second time.
    harness(const harness&) = delete;
    harness& operator=(const harness&) = delete;

    // Leaves the domain member alone; pass the result to account() for an account outside the
    // default domain.
    int add_domain(const char* name)
    {
        int d = create_row(domains, false);
        set(domains, d, domains_name, S(name), false, false);
        return d;
    }
    // An account with its name as alias and a row of its type
    // ("extensions" or "acds").
    int account(const char* name, const char* type = "extensions", int in_domain = 0)
    {
        std::vector<str> names = { S(name) };
        int id = to_int(create_user(in_domain == 0 ? domain : in_domain, 0, names, S(type), 1, 1));
        // Any type other than "acds" gets a row in extensions, and the account's users_id is set
        // to that row.
        table& rows = std::string(type) == "acds" ? acds : extensions;
        set(users, id, users_id, str_from_int(create_row(rows, false)), false, false);
        return id;
    }
    void setting(int index, const std::string& value)
    {
        ctrl_write_registry(index, from_std(value), false);
    }
    // A WebSocket connection logged in as the account, with its client
    // instance text.
    int websocket(int id, int account, const char* instance)
    {
        // An id already in use is overwritten, so each connection needs its own.
        connection& c = connection_map[id];
        c.id = id;
        c.protocol = CONNECTION_WEBSOCKET;
        c.account_id = account;
        // Taken from the account, which may be in a second domain.
        c.domain_id = account_domain(account);
        c.webclient_registration = S(instance);
        connections_.push_back(id);
        return id;
    }
    void cell(int account, const char* number)
    {
        int row = create_row(cells, false);
        set(cells, row, cells_user, str_from_int(account), false, false);
        set(cells, row, cells_number, S(number), false, false);
    }
    void app(int account, const char* token)
    {
        int row = create_row(fcmregs, false);
        set(fcmregs, row, fcmregs_user, str_from_int(account), false, false);
        set(fcmregs, row, fcmregs_token, S(token), false, false);
    }

    int domain = 0;

private:
    void (*saved_frame_)(connection&, int, const str&) = nullptr;
    std::vector<int> connections_;
};

} // namespace mailbox_test

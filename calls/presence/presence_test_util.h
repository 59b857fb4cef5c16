// The presence tests' fixture: a scratch table store with one domain, its
// accounts, call objects, legs and subscription rows, recorders on the hook
// entries and the notification posts, and the NOTIFY commands read back
// from the inbox.
//
// Recorders also sit on presence_hooks and the WebSocket frames.
// testdata/dialog_info_check.py reads dialog-info documents with expat and
// checks RFC 4235's shape.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "calls/messaging/messaging_test_util.h"
#include "calls/presence/dialog_state.h"
#include "calls/presence/pickup_state.h"
#include "calls/presence/presence_hooks.h"
#include "calls/presence/user_state.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "net/connection.h"
#include "runtime/log_test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace presence_test {

inline str S(const std::string& s) { return from_std(s); }

// What the hook entries and the posts saw, one line per call.
inline std::vector<std::string>& hook_calls()
{
    // Held in a function rather than the fixture, because the recorders are plain function
    // pointers and can't capture a fixture. It lives across tests, so SetUp empties it.
    static std::vector<std::string> calls;
    return calls;
}

inline std::vector<std::string>& frames()
{
    static std::vector<std::string> sent;
    return sent;
}

// What the tests read of one NOTIFY command; a field the command did not carry stays empty.
struct notify_sent {
    std::string call_id;
    std::string body;
};

// Builds the tables and one domain afresh for each test. A derived fixture must run this SetUp
// before its own, since its accounts need the domain row and the tables.
class PresenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        // The test runs inside a new directory below the current one. TearDown has to step out
        // again, or the next SetUp would nest its directory in this one.
        fs::remove_all("presence");
        fs::create_directories("presence");
        fs::current_path("presence");
        // The tables come first: the rows created further down need them.
        build_tables();
        init_setting_defaults();
        log_capture_all();
        // These maps are globals and outlive a test. Entries left under a row id could be taken
        // for those of a new account with the same id.
        dialog_states.clear();
        virtual_dialogs.clear();
        pickup_watchers.clear();
        pickup_states.clear();
        device_buttons.clear();
        template_buttons.clear();
        hook_calls().clear();
        frames().clear();
        // Sets each entry to null before two recorders are installed. The tests thus run with the
        // null behaviour of the other entries unless they set one themselves.
        presence_hooks = presence_services{};
        presence_hooks.check_auto_callbacks = [](int account) {
            hook_calls().push_back("check_auto_callbacks " + std::to_string(account));
        };
        presence_hooks.acd_send_event = [](int group, int call, const str& state, const str& reason) {
            hook_calls().push_back("acd_send_event " + std::to_string(group) + " " +
                                   std::to_string(call) + " " + to_std(state) + " " + to_std(reason));
        };
        // The previous function is kept for TearDown, since the pointer is shared by the whole
        // process.
        saved_post = notification_post;
        notification_post = [](int domain, const str& url, const str& body) {
            hook_calls().push_back("post " + std::to_string(domain) + " " + to_std(url) + " " +
                                   to_std(body));
        };
        saved_send = connection_hooks.send_websocket;
        connection_hooks.send_websocket = [](connection& c, int opcode, const str& payload) {
            frames().push_back(std::to_string(c.id) + " " + std::to_string(opcode) + " " +
                               to_std(payload));
        };
        // The domain's name and three feature codes are what the tests dial and compare, such as
        // "*87" in a pickup target.
        domain = create_row(domains, false);
        set(domains, domain, domains_name, S("pbx.example"), false, false);
        set(domains, domain, domains_code_pickup, S("*87"), false, false);
        set(domains, domain, domains_code_retrieve, S("*86"), false, false);
        set(domains, domain, domains_code_intercom, S("*90"), false, false);
        // The alias row refers to its domain by the row number written as text, and repeats the
        // domain's own name.
        int alias = create_row(domain_alias, false);
        set(domain_alias, alias, domain_alias_domain, str_from_int(domain), false, false);
        set(domain_alias, alias, domain_alias_name, S("pbx.example"), false, false);
    }
    void TearDown() override
    {
        // Erases just the connections that websocket() made; the map is global and may hold
        // others.
        for (int id : opened)
            connection_map.erase(id);
        opened.clear();
        // Nulls the entries so that a recorder does not stay installed after its test.
        presence_hooks = presence_services{};
        notification_post = saved_post;
        connection_hooks.send_websocket = saved_send;
        clear_log();
        std::filesystem::current_path("..");
    }

    // Creates an account in the fixture's domain and returns its "users" row. A refused creation
    // fails the test but still returns, with the id it got.
    int account(const char* name, const char* type)
    {
        // create_user answers with text: the new row number on success. Anything that does not
        // convert to a positive number is shown in the failure message.
        str result = create_user(domain, 0, { S(name) }, S(type), 1, 1);
        int id = to_int(result);
        EXPECT_GT(id, 0) << to_std(result);
        // The account's own row in its type table, as the web forms make it.
        table* t = find_table(S(type));
        // EXPECT_GT does not stop the test, so a failed creation must be kept from writing to a
        // row here. A type without a table of its own leaves the reference unset.
        if (id > 0 && t != nullptr)
            set(users, id, users_id, str_from_int(create_row(*t, false)), false, false);
        return id;
    }
    void setting(int account, const char* column, const char* value)
    {
        set_account_setting(account, S(column), S(value));
    }
    // Writes a call object row straight into the table, without any signalling; dialog states
    // change when a test asks for their calculation.
    int call(int serving, const char* type, const char* is, const char* from, const char* to,
             const char* state = "connected")
    {
        // A serving account of 0 leaves its column empty instead of storing "0".
        int c = create_row(cobjs, false);
        set(cobjs, c, cobjs_iu, serving ? str_from_int(serving) : str(), false, false);
        set(cobjs, c, cobjs_type, S(type), false, false);
        set(cobjs, c, cobjs_is, S(is), false, false);
        set(cobjs, c, cobjs_from, S(from), false, false);
        set(cobjs, c, cobjs_to, S(to), false, false);
        set(cobjs, c, cobjs_state, S(state), false, false);
        set(cobjs, c, cobjs_domain, str_from_int(domain), false, false);
        return c;
    }
    // Adds a leg to a call object. An ext of 0 stores an empty extension, and inbound is stored as
    // the text "true" or "false".
    int leg(int call_object, int ext, const char* state, bool inbound, const char* cid,
            const char* prevstate = "")
    {
        int l = create_row(legs, false);
        set(legs, l, legs_ref, str_from_int(call_object), false, false);
        set(legs, l, legs_ext, ext ? str_from_int(ext) : str(), false, false);
        set(legs, l, legs_state, S(state), false, false);
        set(legs, l, legs_prevstate, S(prevstate), false, false);
        set(legs, l, legs_inbound, S(inbound ? "true" : "false"), false, false);
        set(legs, l, legs_cid, S(cid), false, false);
        // The first leg becomes the one the call object names. Later legs leave that reference
        // alone, so the order of the leg() calls matters.
        if (to_int(get(cobjs, call_object, cobjs_leg)) == 0)
            set(cobjs, call_object, cobjs_leg, str_from_int(l), false, false);
        return l;
    }
    // A dialog subscription of `watcher` to the key (an account id or a code).
    int subscribe(int watcher, const std::string& key, const char* user_agent = "",
                  const char* contact = "sip:phone@192.0.2.9:5060")
    {
        // The row is written directly, bypassing the registrar, so no permission is checked and no
        // first NOTIFY goes out.
        int r = create_row(registrations, false);
        set(registrations, r, registrations_domain, str_from_int(domain), false, false);
        set(registrations, r, registrations_fuser, str_from_int(watcher), false, false);
        set(registrations, r, registrations_tuser, S(key), false, false);
        set(registrations, r, registrations_event, S("dialog"), false, false);
        set(registrations, r, registrations_to, S("<sip:" + key + "@pbx.example>"), false, false);
        set(registrations, r, registrations_user_agent, S(user_agent), false, false);
        set(registrations, r, registrations_contact, S(contact), false, false);
        set(registrations, r, registrations_callid, S("sub-" + std::to_string(r)), false, false);
        // The row number is also in the Call-ID, for example "sub-3" for row 3, which lets a test
        // match a NOTIFY to its subscription.
        return r;
    }
    // A WebSocket client of the domain logged in as the account.
    connection& websocket(int account_id, int domain_id, const char* view = "")
    {
        // One above the highest id in use, or 1 for an empty map, where rbegin() must not be read.
        int id = connection_map.empty() ? 1 : connection_map.rbegin()->first + 1;
        connection& c = connection_map[id];
        c.id = id;
        c.protocol = CONNECTION_WEBSOCKET;
        c.account_id = account_id;
        c.domain_id = domain_id;
        c.websocket_view = S(view);
        // Remembered so that TearDown can erase the entry.
        opened.push_back(id);
        return c;
    }
    // The NOTIFY commands posted since the last call.
    std::vector<notify_sent> notifies()
    {
        // Takes what has been posted so far out of the inbox first; without it the command list
        // would miss the latest posts.
        recorder.drain();
        std::vector<notify_sent> out;
        for (const messaging_test::posted& p : recorder.take_commands()) {
            // Other commands are dropped, as take_commands returns whatever was posted.
            if (p.code != 53)
                continue;
            notify_sent n;
            // Values are matched by code, not by position. If a code came twice, the later value
            // would stay.
            for (const auto& [code, value] : p.values) {
                if (code == 19)
                    n.call_id = value;
                if (code == 15)
                    n.body = value;
            }
            out.push_back(n);
        }
        return out;
    }

    int domain = 0;
    messaging_test::inbox_recorder recorder{ false, false };
    std::vector<int> opened;
    void (*saved_post)(int, const str&, const str&) = nullptr;
    void (*saved_send)(connection&, int, const str&) = nullptr;
};

// A list as one line per entry: id state direction call-id
// remote(display|identity|target|tag) local(...) flags account.
inline std::string describe(const dialog_list& list)
{
    // Indexed by the numeric dialog state, 0 to 3. The check against 4 below prints "?" for a
    // larger one instead of reading past the table.
    static const char* const words[] = { "trying", "early", "confirmed", "terminated" };
    std::string out;
    for (const dialog_entry& e : list.entries) {
        auto party = [](const dialog_party& p) {
            return "(" + to_std(p.display) + "|" + to_std(p.identity) + "|" + to_std(p.target) +
                   "|" + to_std(p.tag) + ")";
        };
        // Flags appear just when they differ from the plain case: " held" without rendering, "
        // resume" when set, and " a" with the number for an account other than 0.
        out += to_std(e.id) + " " + (e.state < 4 ? words[e.state] : "?") + " " +
               to_std(e.direction) + " " + to_std(e.call_id) + " " + party(e.remote) + " " +
               party(e.local) + (e.rendering ? "" : " held") + (e.resume ? " resume" : "") +
               (e.account ? " a" + std::to_string(e.account) : "") + "\n";
    }
    return out;
}

// The version attribute of a document.
inline std::string version_of(const std::string& body)
{
    // The search starts at the root element, because the XML declaration before it has a version
    // attribute too. Without a root element the start is npos, the search fails and the result is
    // empty.
    size_t at = body.find("version=\"", body.find("<dialog-info"));
    if (at == std::string::npos)
        return "";
    // Skips the 9 characters of version=" so that the text up to the next quote is the number
    // alone: version="2" gives 2.
    at += 9;
    return body.substr(at, body.find('"', at) - at);
}

inline int count_of(const std::string& text, const std::string& needle)
{
    int n = 0;
    // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

} // namespace presence_test

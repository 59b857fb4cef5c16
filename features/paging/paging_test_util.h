// The harness of the paging tests: call control's harness with a real
// "hoots" row (group 800 of extensions 201 to 203, each registered), the
// caller extension 200, the hoot type registered and every other type
// faked, the chime files in the working folder and the action-URL
// requests recorded.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "calls/call_records.h"
#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "calls/control/ring_melodies.h"
#include "calls/control/service_test_util.h"
#include "calls/feature_services.h"
#include "features/paging/paging_leg.h"
#include "runtime/wire_schema.h"

namespace paging_test {

using namespace control_test;

// The chimes the prompts resolve to, in the test's working folder.
inline void write_file(const std::string& path, const std::string& bytes)
{
    // The folder is made first because opening an output stream does not create it. An existing
    // file is replaced, and binary mode writes the bytes unchanged.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Looks for the part anywhere in a line, for log lines whose full text a test does not want to
// spell out.
inline bool logged_containing(const std::string& part)
{
    for (const std::string& line : logged_lines())
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

// One recorded action-URL request, copied into standard strings so that tests can compare it
// directly.
struct action_request {
    std::string settings;
    std::map<std::string, std::string> vars;
};
inline std::vector<action_request>& action_requests()
{
    // The list is static and outlives the fixture, so SetUp has to empty it. A reference to one
    // entry may become invalid when another request is recorded, because the vector can move its
    // entries.
    static std::vector<action_request> list;
    return list;
}

// Sets up one group with its members for each test. Tests drive the paging handlers through event
// and read the results from the tables, the posted commands and the log.
class PagingFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        h = std::make_unique<harness>();
        // Emptied so that a test finds just the rows made for it.
        for (table* t : { &registrations, &fcmregs, &hoots, &messages, &audiofiles, &locations })
            clear_table(*t);
        // The fakes go in first and the paging service after them, so that "hoot" ends up with the
        // real one.
        service_test::install_fake_services();
        paging_install();
        ring_melody_hooks.intercom_melody = [] { return S("icom"); };
        action_requests().clear();
        // Records the settings and variables and does not use the callback, so a test that needs a
        // result has to report it itself.
        feature_hooks.http_request_with_auth = [](int, const str& settings, const std::map<str, str>& vars,
                                                  void (*)(const str&, int, const str&), const str&) {
            action_request r;
            r.settings = to_std(settings);
            for (const auto& [k, v] : vars)
                r.vars[to_std(k)] = to_std(v);
            action_requests().push_back(r);
        };
        // The chimes must exist as files, since paging_play_message leaves out one that is not
        // available.
        write_file("audio_moh/page_begin.wav", "begin");
        write_file("audio_moh/page_end.wav", "end");
        group = h->add_account("800", "hoots");
        // The users row of the group points to its row in hoots through users_id; put writes to
        // that row.
        row = to_int(get(users, group, users_id));
        caller = h->add_extension("200");
        for (const char* name : { "201", "202", "203" }) {
            int m = h->add_extension(name);
            members[name] = m;
            // Without a contact paging_group_call would log the member as not to be paged and
            // leave it out.
            registration(m, (std::string("<sip:") + name + "@127.0.0.1:5070>").c_str());
        }
        put(hoots_ext, "201 202 203");
        put(hoots_display, "Floor");
        // Commands and log lines of the setup are dropped here, so tests see what they cause
        // themselves.
        h->commands();
        clear_log();
    }
    void TearDown() override
    {
        // The hooks are global and would carry over into the next test, so they are put back
        // before the harness goes.
        ring_melody_hooks = ring_melody_calls();
        feature_hooks.http_request_with_auth = nullptr;
        clear_call_services();
        h.reset();
    }
    // Gives an account one contact. The row number in the call id keeps it different for each
    // registration, even for two on the same account.
    int registration(int account, const char* contact)
    {
        int r = create_row(registrations, false);
        set(registrations, r, registrations_domain, str_from_int(h->domain), false, false);
        set(registrations, r, registrations_tuser, str_from_int(account), false, false);
        set(registrations, r, registrations_fuser, str_from_int(account), false, false);
        set(registrations, r, registrations_contact, S(contact), false, false);
        set(registrations, r, registrations_callid, from_std("reg" + std::to_string(r) + "@phone"), false, false);
        set(registrations, r, registrations_socket, S("udp:1"), false, false);
        return r;
    }
    void put(const table_column& c, const char* v) { set(hoots, row, c, S(v), false, false); }
    // A call from the extension (0: from outside) routed to the group.
    void caller_call(int from_account)
    {
        // Type and group are set by hand because no routing takes place here. The caller leg is
        // stored in cobjs_leg, which is why the queue does not take this call for a playback.
        call = h->add_call("page@host", "\"Ann\" <sip:200@pbx.example>", "<sip:800@pbx.example>");
        set(cobjs, call, cobjs_type, S("hoot"), false, false);
        set(cobjs, call, cobjs_iu, str_from_int(group), false, false);
        caller_leg = create_leg(true, S("c1"), S("caller@host"), S("<sip:200@pbx.example>"),
                                S("<sip:800@pbx.example>"), call, false);
        // For 0 the leg has no extension, so there is no caller for the group call to add or leave
        // out.
        if (from_account != 0)
            set(legs, caller_leg, legs_ext, str_from_int(from_account), false, false);
        set(cobjs, call, cobjs_leg, str_from_int(caller_leg), false, false);
    }
    // Runs one handler on a fresh view and destroys it again, so what must last from one event to
    // the next has to be on the call object. An on_call of 0 means the fixture's own call.
    template <class F> void event(F f, int on_call = 0)
    {
        const call_service* s = call_service_of(S("hoot"));
        ASSERT_NE(s, nullptr);
        call_view* v = s->create(on_call != 0 ? on_call : call, 0);
        // The cast holds because the service registered for "hoot" makes its views as paging_leg.
        f(*static_cast<paging_leg*>(v));
        s->destroy(v);
    }
    // The member legs get their call ports as the server side reports them.
    void name_legs(int on_call = 0)
    {
        for (int leg : call_legs(on_call != 0 ? on_call : call))
            if (get(legs, leg, legs_id).block == nullptr)
                set(legs, leg, legs_id, from_std("p" + std::to_string(leg)), false, false);
    }
    void dial()
    {
        event([](paging_leg& v) { paging_on_dial(v); });
        name_legs();
    }
    std::vector<int> member_legs(int on_call = 0)
    {
        std::vector<int> out;
        // On a playback call caller_leg is still 0, so no leg is left out.
        for (int leg : call_legs(on_call != 0 ? on_call : call))
            if (leg != caller_leg)
                out.push_back(leg);
        return out;
    }
    std::string leg_id(int leg) { return cell(legs, leg, legs_id); }
    void respond(int leg, int code, int on_call = 0)
    {
        str id = get(legs, leg, legs_id);
        event(
            [&](paging_leg& v) {
                // From 300 up the leg failed, 200 to 299 is an answer, and anything lower counts
                // as ringing.
                if (code >= 300)
                    paging_on_failed(v, id);
                else if (code >= 200)
                    paging_on_answered(v, id);
                else
                    paging_on_ringing(v);
            },
            on_call);
        // The state is set by hand after the handler: 180 and 183 make the leg alerting, while 100
        // reaches the ringing handler but leaves the state alone.
        if (code >= 180 && code < 200)
            set(legs, leg, legs_state, S(LEG_STATE_ALERTING), false, false);
    }
    std::string state(int on_call = 0)
    {
        int c = on_call != 0 ? on_call : call;
        // A call that has ended has no row to read, so it gets a text of its own that differs from
        // an empty state.
        return row_exists(cobjs, c) ? cell(cobjs, c, cobjs_is) : "(gone)";
    }
    // The commands of one kind as field maps, in order.
    std::vector<std::map<int, std::string>> posted(int code)
    {
        std::vector<std::map<int, std::string>> out;
        for (const auto& p : h->commands()) {
            if (p.code != code)
                continue;
            std::map<int, std::string> f;
            // A field that occurs more than once is joined with commas in the order sent: "a" and
            // then "b" gives "a,b".
            for (const auto& [k, v] : p.values)
                if (f.count(k) == 0)
                    f[k] = v;
                else
                    f[k] += "," + v;
            out.push_back(f);
        }
        return out;
    }

    std::unique_ptr<harness> h;
    // group and caller are account numbers, while row is the group's row in hoots. call and
    // caller_leg stay 0 until caller_call is used.
    int group = 0, row = 0, caller = 0, call = 0, caller_leg = 0;
    std::map<std::string, int> members;
};

} // namespace paging_test

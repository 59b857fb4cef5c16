// The fixture of the keypad tests: call control's harness with the real
// attendant installed and every other service faked, extensions 100 to
// 103, the auto attendant 500, and a call in a chosen state whose keys and
// prompt ends go in through call control's own entries (on_dtmf,
// on_play_end), so the dispatch table and the view are part of what runs.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "calls/control/dialling.h"
#include "calls/control/event_dispatch.h"
#include "calls/control/service_test_util.h"
#include "calls/messaging/call_events.h"
#include "features/attendant/attendant_calls.h"
#include "features/attendant/attendant_digits.h"
#include "features/attendant/attendant_leg.h"

namespace keys_test {

using namespace control_test;

class keypad : public ::testing::Test {
protected:
    void SetUp() override
    {
        attendant_install();
        std::vector<int> others;
        for (int t = 0; t < CALL_TYPE_COUNT; t++)
            if (t != CALL_TYPE_ATTENDANT)
                others.push_back(t);
        service_test::install_fake_services(others);
        dial_service_hooks = dial_service_defaults();
        for (const char* name : { "100", "101", "102", "103" })
            ext.push_back(h.add_extension(name));
        attendant = h.add_account("500", "attendants");
        set(domains, h.domain, domains_camp_enabled, S("false"), false, false);
    }
    void TearDown() override
    {
        call_service_hooks = call_service_defaults();
        dial_service_hooks = dial_service_defaults();
        clear_call_services();
    }

    int attendant_row() const { return to_int(get(users, attendant, users_id)); }
    void put(const table_column& column, const char* value)
    {
        set(attendants, attendant_row(), column, S(value), false, false);
    }
    void put_domain(const table_column& column, const char* value)
    {
        set(domains, h.domain, column, S(value), false, false);
    }

    // A call in the state: to the auto attendant (with_attendant) or a
    // plain call to extension 101; from extension 100 (caller_ext) or from
    // outside. The caller's leg is "c".
    void start(const char* state, bool with_attendant = true, bool caller_ext = true)
    {
        clear_table(legs);
        clear_table(cobjs);
        clear_call_callbacks();
        call = h.add_call("k@host", "<sip:100@pbx.example>", "<sip:500@pbx.example>");
        set(cobjs, call, cobjs_type, S("attendant"), false, false);
        if (with_attendant)
            set(cobjs, call, cobjs_iu, str_from_int(attendant), false, false);
        set(cobjs, call, cobjs_is, S(state), false, false);
        set(cobjs, call, cobjs_state, S(CALL_STATE_CONNECTED), false, false);
        leg = create_leg(true, S("c"), S("c@host"), S("<sip:100@pbx.example>"),
                         S("<sip:500@pbx.example>"), call, false);
        if (caller_ext)
            set(legs, leg, legs_ext, str_from_int(ext[0]), false, false);
        set(legs, leg, legs_source, S("udp:192.0.2.9:5060"), false, false);
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        h.commands();
        service_test::take_lines();
        clear_log();
        log_capture_all();
    }
    void key(const char* digits, const char* on_leg = "c")
    {
        dtmf_event e;
        e.leg = S(on_leg);
        e.digits = S(digits);
        on_dtmf(e);
    }
    void keys(const std::string& sequence)
    {
        for (char c : sequence)
            key(std::string(1, c).c_str());
    }
    void prompt_ended(const char* on_leg = "c")
    {
        play_end_event e;
        e.leg = S(on_leg);
        on_play_end(e);
    }
    std::string state() { return cell(cobjs, call, cobjs_is); }
    std::string column(const table_column& c) { return cell(cobjs, call, c); }
    std::string timers() { return to_std(describe_call_callbacks(call)); }
    bool logged(const std::string& line)
    {
        for (const std::string& l : logged_lines())
            if (l.find(line) != std::string::npos)
                return true;
        return false;
    }
    // The number the call was handed to dialling with ("" none).
    std::string dialled()
    {
        std::string out;
        for (const std::string& l : logged_lines()) {
            size_t at = l.find("Dial number ");
            if (at != std::string::npos) {
                std::string rest = l.substr(at + 12);
                out = rest.substr(0, rest.find(' '));
            }
        }
        return out;
    }

    harness h;
    std::vector<int> ext;
    int attendant = 0;
    int call = 0, leg = 0;
};

} // namespace keys_test

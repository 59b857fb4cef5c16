// A fake service for every call type: each handler writes one line naming
// the type, the handler and the arguments it got, so a test reads which
// handler call control chose and what it passed. Answers return
// fake_answer_result.
//
// The dial handlers are faked too ("attendant dial <account> <flag>
// <alias> <number>", "attendant intercom 150", "mailbox fax"), so the
// dispatch, dialling and star-code tests compare what call control chose
// with the owning services' tables.
#pragma once
#include <string>
#include <vector>
#include "calls/call_records.h"
#include "calls/control/call_services.h"
#include "calls/control/call_view.h"
#include "calls/messaging/call_events.h"
#include "core/test_util.h"
#include "store/schema_tables.h"

namespace service_test {

inline std::vector<std::string>& lines()
{
    static std::vector<std::string> list;
    return list;
}

inline bool& fake_answer_result()
{
    static bool value = true;
    return value;
}

inline std::string type_of(call_view* v) { return to_std(call_view_get(*v, cobjs_type)); }
inline void note(call_view* v, const std::string& what) { lines().push_back(type_of(v) + " " + what); }

inline call_view* fake_create(int call, int leg)
{
    auto* v = new call_view();
    call_view_load(*v, call, leg);
    return v;
}
inline void fake_destroy(call_view* v)
{
    call_view_store(*v);
    delete v;
}

// Every slot filled (or only those of the listed types).
inline void install_fake_services(const std::vector<int>& types = {})
{
    call_service s;
    s.create = fake_create;
    s.destroy = fake_destroy;
    s.on_hangup = [](call_view* v, int leg, int main_leg) {
        note(v, "hangup " + std::to_string(leg) + " " + std::to_string(main_leg));
    };
    s.on_play_end = [](call_view* v) { note(v, "play_end"); };
    s.on_other_leg_play_end = [](call_view* v, int leg, const play_end_event& e) {
        note(v, "other_play_end " + std::to_string(leg) + " " + to_std(e.leg) + "/" + to_std(e.files));
    };
    s.on_dtmf = [](call_view* v, const str& key, int leg) {
        note(v, "dtmf " + to_std(key) + " " + std::to_string(leg));
    };
    s.on_other_leg_dtmf = [](call_view* v, const dtmf_event& e, const str& key) {
        note(v, "other_dtmf " + to_std(e.leg) + "/" + to_std(e.digits) + " " + to_std(key));
    };
    s.on_timeout = [](call_view* v, const str& t, const str& a, int leg) {
        note(v, "timeout " + to_std(t) + " " + to_std(a) + " " + std::to_string(leg));
    };
    s.on_ringing = [](call_view* v, const leg_response& r) {
        note(v, "ringing " + to_std(r.leg) + " " + std::to_string(r.code));
    };
    s.on_answered = [](call_view* v, const leg_response& r) {
        note(v, "answered " + to_std(r.leg) + " " + std::to_string(r.code) +
                    (r.internal ? " internal" : ""));
        return fake_answer_result();
    };
    s.on_failed = [](call_view* v, const leg_response& r) {
        note(v, "failed " + to_std(r.leg) + " " + std::to_string(r.code) + " " + to_std(r.reason));
    };
    // Dialling's hand-over.
    s.on_dial = [](call_view* v, int account, int flag, int alias, const str& number) {
        note(v, "dial " + std::to_string(account) + " " + std::to_string(flag) + " " +
                    std::to_string(alias) + " " + to_std(number));
    };
    s.on_dial_intercom = [](call_view* v, const str& alias) { note(v, "intercom " + to_std(alias)); };
    s.on_dial_cell_phone = [](call_view* v, const str& alias) {
        note(v, "cell_phone " + to_std(alias));
    };
    s.on_dial_fax = [](call_view* v) { note(v, "fax"); };
    for (int t = 0; t < CALL_TYPE_COUNT; t++) {
        bool wanted = types.empty();
        for (int w : types)
            wanted = wanted || w == t;
        if (wanted)
            register_call_service(t, s);
    }
    lines().clear();
    fake_answer_result() = true;
}

inline std::vector<std::string> take_lines()
{
    std::vector<std::string> out;
    out.swap(lines());
    return out;
}

} // namespace service_test

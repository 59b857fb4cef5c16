// The agent-group tests' fixture: call control's harness (tables, virtual
// clocks, captured log, recorded commands) with a group, its settings row,
// agents, registrations and queued calls.
#pragma once
#include <string>
#include <vector>
#include "calls/control/control_test_util.h"
#include "features/acd/acd_group.h"
#include "runtime/clock.h"
#include "store/paged_search.h"

namespace acd_test {

using namespace control_test;

class fixture {
public:
    fixture()
    {
        for (table* t : { &registrations, &fcmregs, &srvflags, &cells })
            clear_table(*t);
        paged_delete_all_rows(login);
        virtual_clock::now_ns() = 1000000000;
        set(domains, h.domain, domains_code_agent_toggle, S("*64"), false, false);
    }

    // A group; its "acds" row gets the column values given.
    int group(const char* name, const std::vector<std::pair<const char*, const char*>>& columns = {})
    {
        int g = h.add_account(name, "acds");
        for (const auto& c : columns)
            setting(g, c.first, c.second);
        return g;
    }
    void setting(int account, const char* column, const char* value)
    {
        set_account_setting(account, S(column), S(value));
    }
    std::string setting_of(int account, const char* column)
    {
        return to_std(get_account_setting(account, S(column)));
    }
    int agent(const char* name) { return h.add_extension(name); }
    // A live SIP registration of the account.
    int registration(int account)
    {
        int row = create_row(registrations, false);
        set(registrations, row, registrations_tuser, str_from_int(account), false, false);
        set(registrations, row, registrations_contact, S("<sip:a@127.0.0.1:5062>"), false, false);
        set(registrations, row, registrations_date,
            u64_to_hex(static_cast<uint64_t>(virtual_clock::now_ns() + 3600000000000LL)), false, false);
        return row;
    }
    // A push token of the mobile app.
    int push_token(int account, const char* token)
    {
        int row = create_row(fcmregs, false);
        set(fcmregs, row, fcmregs_user, str_from_int(account), false, false);
        set(fcmregs, row, fcmregs_token, S(token), false, false);
        return row;
    }
    // A leg of the account in the call.
    int leg(int call, int account)
    {
        int row = create_row(legs, false);
        set(legs, row, legs_ref, str_from_int(call), false, false);
        set(legs, row, legs_ext, str_from_int(account), false, false);
        set(legs, row, legs_id, S(("leg" + std::to_string(row)).c_str()), false, false);
        return row;
    }
    // A call of the group in that state, queued since wait_ms wall time.
    int queued_call(int g, const char* state, uint64_t wait_ms, const char* from = "<sip:200@pbx.example>")
    {
        int call = h.add_call(("q" + std::to_string(row_count(cobjs) + 1) + "@host").c_str(), from);
        set(cobjs, call, cobjs_type, S("acd"), false, false);
        set(cobjs, call, cobjs_iu, str_from_int(g), false, false);
        set(cobjs, call, cobjs_is, S(state), false, false);
        set(cobjs, call, cobjs_i7, format_sec_ms(wait_ms), false, false);
        int main = leg(call, 0);
        set(cobjs, call, cobjs_leg, str_from_int(main), false, false);
        return call;
    }
    static uint64_t wall_now() { return virtual_clock::wall(); }
    // "login" rows of the agent as "g a r" lines, oldest first.
    std::vector<std::string> events(int agent)
    {
        std::vector<std::string> out;
        for (int row : paged_find_rows(login, login_e.name, str_from_int(agent)))
            out.push_back(to_std(paged_get(login, row, login_g.name)) + " " +
                          to_std(paged_get(login, row, login_a.name)) + " " +
                          to_std(paged_get(login, row, login_r.name)));
        return out;
    }

    harness h;
};

inline std::vector<int> members(const resultset& set)
{
    std::vector<int> out;
    for (int v : set)
        out.push_back(v);
    return out;
}

} // namespace acd_test

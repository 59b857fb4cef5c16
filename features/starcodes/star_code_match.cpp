#include "features/starcodes/star_code_match.h"

#include "config/accounts.h"
#include "features/acd/acd_members.h"
#include "features/starcodes/starcode_actions.h"
#include "features/starcodes/starcode_leg.h"
#include "store/schema_tables.h"
#include "store/table.h"

const starcode_action_entry starcode_actions[SC_ACTION_COUNT] = {
    { "trace", starcode_trace }, { "white", starcode_white }, { "black", starcode_black },
    { "dnc", starcode_dnc }, { "bcide", starcode_bcide }, { "bcidd", starcode_bcidd },
    { "cfr", starcode_cfr }, { "sa", starcode_sa }, { "cfad", starcode_cfad },
    { "cfbd", starcode_cfbd }, { "cfnd", starcode_cfnd }, { "dndd", starcode_dndd },
    { "dnde", starcode_dnde }, { "roomcleaned", starcode_roomcleaned },
    { "agent_login_all", starcode_agent_login_all },
    { "agent_logout_all", starcode_agent_logout_all },
    { "agent_group_login", starcode_agent_group_login },
    { "agent_group_logout", starcode_agent_group_logout },
    { "agent_group_toggle", starcode_agent_group_toggle },
    { "play_own_recs", starcode_play_own_recs }, { "play_recs_of", starcode_play_recs_of },
    { "intercom", starcode_intercom }, { "intercom_to", starcode_intercom_to },
    { "clrvm", starcode_clrvm }, { "govm", starcode_govm }, { "readvm", starcode_readvm },
    { "rec", starcode_rec }, { "banoe", starcode_banoe }, { "banod", starcode_banod },
    { "vme", starcode_vme }, { "vmd", starcode_vmd }, { "cfaa", starcode_cfaa },
    { "cfae", starcode_cfae }, { "cfbe", starcode_cfbe }, { "cfne", starcode_cfne },
    { "park", starcode_park }, { "retrieve", starcode_retrieve }, { "conf", starcode_conf },
    { "transfer", starcode_transfer }, { "cell", starcode_cell }, { "barge", starcode_barge },
    { "teach", starcode_teach }, { "mixin", starcode_mixin }, { "listen", starcode_listen },
    { "wakeup", starcode_wakeup }, { "credit", starcode_credit },
    { "cleanup", starcode_cleanup }, { "cm", starcode_cm }, { "ob", starcode_ob },
};

namespace {

// What one step sees: the view, the text (step 9 rewrites it) and the
// domain's row. A step returns true when it decided, with the keyword.
struct match {
    starcode_leg& view;
    str dialled;
    str keyword;
};

str code(const match& m, const table_column& column) { return get(domains, m.view.domain, column); }

bool is_exact(const match& m, const str& c) { return !string_is_empty(c) && equals(m.dialled, c); }
bool is_prefix(const match& m, const str& c)
{
    int n = string_length(c);
    return n > 0 && string_length(m.dialled) >= n && equals(str_left(m.dialled, n), c);
}

bool run(match& m, int action, const str& argument)
{
    return starcode_actions[action].run(m.view, m.dialled, argument, m.keyword);
}
bool run_exact(match& m, const table_column& column, int action)
{
    return is_exact(m, code(m, column)) && run(m, action, str());
}
bool run_prefix(match& m, const table_column& column, int action)
{
    str c = code(m, column);
    return is_prefix(m, c) && run(m, action, substr_from(m.dialled, string_length(c)));
}

bool step_trace(match& m) { return run_exact(m, domains_code_trace, SC_TRACE); }
bool step_white(match& m) { return run_prefix(m, domains_code_white, SC_WHITE); }
bool step_black(match& m) { return run_prefix(m, domains_code_black, SC_BLACK); }
bool step_dnc(match& m) { return run_prefix(m, domains_code_dnc, SC_DNC); }
bool step_bcide(match& m) { return run_exact(m, domains_code_bcide, SC_BCIDE); }
bool step_bcidd(match& m) { return run_exact(m, domains_code_bcidd, SC_BCIDD); }
bool step_cfr(match& m) { return run_exact(m, domains_code_cfr, SC_CFR); }
bool step_sa(match& m) { return run_prefix(m, domains_code_sa, SC_SA); }

// The toggle rewrites the text into the "on" or "off" code and lets the
// steps after it take the new text.
bool step_cfat(match& m)
{
    str c = code(m, domains_code_cfat);
    if (!is_prefix(m, c))
        return false;
    if (string_is_empty(get_account_setting(m.view.account, extensions_cfa.name)))
        m.dialled = code(m, domains_code_cfae) + substr_from(m.dialled, string_length(c));
    else
        m.dialled = code(m, domains_code_cfad);
    return false;
}

bool step_cfad(match& m) { return run_exact(m, domains_code_cfad, SC_CFAD); }
bool step_cfbd(match& m) { return run_exact(m, domains_code_cfbd, SC_CFBD); }
bool step_cfnd(match& m) { return run_exact(m, domains_code_cfnd, SC_CFND); }

bool step_dnd(match& m)
{
    str off = code(m, domains_code_dndd);
    str on = code(m, domains_code_dnde);
    bool toggle = is_exact(m, code(m, domains_code_dndt)) || (is_exact(m, off) && is_exact(m, on));
    if (toggle) {
        bool active = equals_cstr(get_account_setting(m.view.account, extensions_dnd.name), "true");
        return run(m, active ? SC_DNDD : SC_DNDE, str());
    }
    if (is_exact(m, off))
        return run(m, SC_DNDD, str());
    if (is_exact(m, on))
        return run(m, SC_DNDE, str());
    return false;
}

bool step_roomcleaned(match& m) { return run_prefix(m, domains_code_roomcleaned, SC_ROOMCLEANED); }

bool step_agent_all(match& m)
{
    str in = code(m, domains_code_agent_login);
    str out = code(m, domains_code_agent_logout);
    if (is_exact(m, code(m, domains_code_agent_toggle)) || (is_exact(m, in) && is_exact(m, out)))
        return run(m, acd_agent_logged_in_any(m.view.account) ? SC_AGENT_LOGOUT_ALL : SC_AGENT_LOGIN_ALL,
                   str());
    if (is_exact(m, in))
        return run(m, SC_AGENT_LOGIN_ALL, str());
    if (is_exact(m, out))
        return run(m, SC_AGENT_LOGOUT_ALL, str());
    return false;
}

// The group named behind the code; the login or logout may decline.
bool step_agent_group(match& m)
{
    str in = code(m, domains_code_agent_login);
    str out = code(m, domains_code_agent_logout);
    str toggle = code(m, domains_code_agent_toggle);
    if (is_prefix(m, toggle))
        return run(m, SC_AGENT_GROUP_TOGGLE, substr_from(m.dialled, string_length(toggle)));
    if (is_prefix(m, in) && is_prefix(m, out))
        return run(m, SC_AGENT_GROUP_TOGGLE, substr_from(m.dialled, string_length(in)));
    if (is_prefix(m, in))
        return run(m, SC_AGENT_GROUP_LOGIN, substr_from(m.dialled, string_length(in)));
    if (is_prefix(m, out))
        return run(m, SC_AGENT_GROUP_LOGOUT, substr_from(m.dialled, string_length(out)));
    return false;
}

bool step_play_recs(match& m)
{
    str c = code(m, domains_code_play_recs);
    if (is_exact(m, c))
        return run(m, SC_PLAY_OWN_RECS, str());
    return is_prefix(m, c) && run(m, SC_PLAY_RECS_OF, substr_from(m.dialled, string_length(c)));
}

bool step_intercom(match& m)
{
    str c = code(m, domains_code_intercom);
    if (is_exact(m, c))
        return run(m, SC_INTERCOM, str());
    return is_prefix(m, c) && run(m, SC_INTERCOM_TO, substr_from(m.dialled, string_length(c)));
}

bool step_clrvm(match& m) { return run_exact(m, domains_code_clrvm, SC_CLRVM); }
bool step_govm(match& m) { return run_prefix(m, domains_code_govm, SC_GOVM); }
bool step_readvm(match& m) { return run_prefix(m, domains_code_readvm, SC_READVM); }
bool step_rec(match& m) { return run_prefix(m, domains_code_rec, SC_REC); }
bool step_banoe(match& m) { return run_exact(m, domains_code_banoe, SC_BANOE); }
bool step_banod(match& m) { return run_exact(m, domains_code_banod, SC_BANOD); }
bool step_vme(match& m) { return run_exact(m, domains_code_vme, SC_VME); }
bool step_vmd(match& m) { return run_exact(m, domains_code_vmd, SC_VMD); }
bool step_cfaa(match& m) { return run_prefix(m, domains_code_cfaa, SC_CFAA); }
bool step_cfae(match& m) { return run_prefix(m, domains_code_cfae, SC_CFAE); }
bool step_cfbe(match& m) { return run_prefix(m, domains_code_cfbe, SC_CFBE); }
bool step_cfne(match& m) { return run_prefix(m, domains_code_cfne, SC_CFNE); }
bool step_park(match& m) { return run_prefix(m, domains_code_park, SC_PARK); }
bool step_retrieve(match& m) { return run_exact(m, domains_code_retrieve, SC_RETRIEVE); }
bool step_conf(match& m) { return run_prefix(m, domains_code_conf, SC_CONF); }
bool step_transfer(match& m) { return run_prefix(m, domains_code_transfer, SC_TRANSFER); }
bool step_cell(match& m)
{
    return run_exact(m, domains_code_c2, SC_CELL) || run_exact(m, domains_code_c3, SC_CELL);
}
bool step_barge(match& m) { return run_prefix(m, domains_code_barge, SC_BARGE); }
bool step_teach(match& m) { return run_prefix(m, domains_code_teach, SC_TEACH); }
bool step_mixin(match& m) { return run_prefix(m, domains_code_mixin, SC_MIXIN); }
bool step_listen(match& m) { return run_prefix(m, domains_code_listen, SC_LISTEN); }
bool step_wakeup(match& m) { return run_prefix(m, domains_code_wakeup, SC_WAKEUP); }
bool step_credit(match& m) { return run_exact(m, domains_code_credit, SC_CREDIT); }
bool step_cleanup(match& m) { return run_prefix(m, domains_code_cleanup, SC_CLEANUP); }
bool step_cm(match& m) { return run_prefix(m, domains_code_cm, SC_CM); }
bool step_ob(match& m) { return run_prefix(m, domains_code_ob, SC_OB); }

// The order decides between overlapping codes (a white-list code "*9"
// takes "*99" before the message-waiting code sees it).
bool (*const steps[])(match&) = {
    step_trace, step_white, step_black, step_dnc, step_bcide, step_bcidd, step_cfr, step_sa,
    step_cfat, step_cfad, step_cfbd, step_cfnd, step_dnd, step_roomcleaned, step_agent_all,
    step_agent_group, step_play_recs, step_intercom, step_clrvm, step_govm, step_readvm,
    step_rec, step_banoe, step_banod, step_vme, step_vmd, step_cfaa, step_cfae, step_cfbe,
    step_cfne, step_park, step_retrieve, step_conf, step_transfer, step_cell, step_barge,
    step_teach, step_mixin, step_listen, step_wakeup, step_credit, step_cleanup, step_cm,
    step_ob,
};
static_assert(sizeof(steps) / sizeof(steps[0]) == 44, "44 steps");

} // namespace

str match_star_code(starcode_leg& view, const str& dialled, bool trusted)
{
    if (string_is_empty(dialled))
        return str_from_cstr("unavail");
    view.trusted = trusted;
    match m{ view, dialled, str() };
    for (auto* step : steps)
        if (step(m))
            return m.keyword;
    return str_from_cstr("unavail");
}

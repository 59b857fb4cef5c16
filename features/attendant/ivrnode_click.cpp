// The recorded announcement of a node, and calls the system places into a
// node (click-to-node): the called party takes the caller's place there.
#include "features/attendant/ivrnode.h"

#include <cstdint>
#include "calls/control/account_legs.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/dialling.h"
#include "calls/control/teardown.h"
#include "calls/presence/dialog_state.h"
#include "calls/trunks/external_call.h"
#include "calls/trunks/number_forms.h"
#include "calls/uri_text.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"

str ivrnode_recording_path(int account)
{
    str out;
    str_format1(out, "recordings/ivr%d.wav", format_arg_int(account));
    return out;
}

str ivrnode_field_file(int account, const str& field)
{
    return equals_cstr(field, "wavfile") ? ivrnode_recording_path(account) : str();
}

static void log_number(int domain, const char* format, const str& number)
{
    if (!log_wanted(LOG_APP, 7, domain))
        return;
    str line;
    str_format1(line, format, format_arg_string(number));
    log_add_message_both(LOG_APP, 7, domain, line);
}

bool click_to_ivr_node(const str& call_id, int node, const str& number, const str& caller, int)
{
    int domain = account_domain(node);
    log_number(domain, "IVR node: Click to node %s", number);
    int called = find_account(domain, number);
    str to = called != 0 ? account_name_addr(called, str()) : domain_user_uri(domain, number);
    str from = string_is_empty(caller)
                   ? account_name_addr(node, str())
                   : sip_name_addr_text(account_display_name(node), canonical_number(domain, caller),
                                        domain_name(domain), true);
    int call = create_row(cobjs, false);
    set(cobjs, call, cobjs_id, call_id, false, false);
    set(cobjs, call, cobjs_domain, str_from_int(domain), false, false);
    // With "lang" still empty this is the domain's audio language.
    set(cobjs, call, cobjs_lang, call_language(call), false, false);
    set(cobjs, call, cobjs_ofrom, from, false, false);
    set(cobjs, call, cobjs_from, from, false, false);
    set(cobjs, call, cobjs_oto, to, false, false);
    set(cobjs, call, cobjs_to, to, false, false);
    set(cobjs, call, cobjs_dialplan, str_from_int(account_dial_plan(node)), false, false);
    set_leg_extension(call, node, S("ivrnode"), 0);
    set_call_state(call, S(CALL_STATE_IDLE));
    int leg = 0;
    if (make_external_call(leg, call, 0, node, number, INT32_MIN, false) != 0 || leg == 0) {
        log_number(domain, "IVR node: Number not found %s", number);
        hangup_call(call, 486, S("Busy Here"), false);
        return false;
    }
    update_call_times(call, S("dr"));
    set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
    set(legs, leg, legs_ref, str_from_int(call), false, false);
    return true;
}

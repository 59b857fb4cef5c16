// Stand-ins for control-side messaging services that are not built yet;
// each keeps its callers working with the least behaviour.
#include <vector>
#include "calls/call_records.h"
#include "calls/messaging/incoming_calls.h"
#include "config/settings.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "store/schema_tables.h"
#include "store/table.h"

// --- call control, reached through call_control_hooks ---
void on_leg_response(const leg_response&) {}
struct hangup_event;
struct play_end_event;
struct dtmf_event;
struct codec_event;
void on_hangup(const hangup_event&) {}
void on_play_end(const play_end_event&) {}
void on_dtmf(const dtmf_event&) {}
void on_hold(const str_pair&) {}
void call_record_control(const str&, const str&) {}
void set_client_matter_code(int, const str&) {}
void on_refer(const refer_request&) {}

// Number formats: until domains carry country and area codes, a cleaned
// number is already in its canonical form.
str canonical_number(int, const str& number) { return number; }
// The same holds for a trunk's codes and for the national display forms.
str canonical_number_for_trunk(int, int, const str& number) { return number; }
str national_number_display(int, const str& number) { return number; }
str format_number_national(int, const str& number) { return number; }

// No CO lines yet, so no seizure can expire.
void expire_coline_seizures() {}

// Dial plans and area codes are kept once number formats exist.
void load_dialplans(const str&) {}
void load_area_codes(const str&) {}

// --- restart and buttons at start: no call callbacks, line seizures,
// server-side reset or button tables yet ---
#include "core/str.h"
void release_colines_of_leg(int) {}

// --- call event dispatch: no service handles a call's timers yet ---
void on_timeout(int, int, const str&, const str&) {}

// --- the call language for the audio commands ---
// The call object's own language, else its domain's, else "en".
str call_language(int call)
{
    str language = call > 0 ? get(cobjs, call, cobjs_lang) : str();
    int domain = string_is_empty(language) && call > 0 ? to_int(get(cobjs, call, cobjs_domain)) : 0;
    if (domain > 0)
        language = get(domains, domain, domains_lang_audio);
    return string_is_empty(language) ? str_from_cstr("en") : language;
}

// --- incoming call routing: no dialling yet, so an admitted call is
// turned away as a phone that cannot be reached would be ---
#include "calls/control/call_log.h"
#include "calls/messaging/dialog_commands.h"
#include "core/format.h"
#include "runtime/log.h"
void incoming_port_call(const call_request& request, const str&, const str&)
{
    if (call_log_wanted_global(LOG_APP, 5)) {
        str line;
        str_format1(line, "Port %s: No call routing yet, rejected with 480",
                    format_arg_string(request.leg));
        call_log_global(LOG_APP, 5, line, empty_str);
    }
    post_dialog_state_set(0, request.leg, str(), false, false, false, str(), 480,
                          str_from_cstr("Temporarily Unavailable"), false, str());
}


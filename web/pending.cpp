// Stand-ins for web services that are not built yet; each keeps its
// callers working with the least behaviour.
#include "web/pending.h"

#include <cstring>

#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/file_layer.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "runtime/tcp.h"
#include "web/clients/websocket.h"
#include "web/server/http_reply.h"
#include "web/server/http_sessions.h"
#include "web/server/router.h"
#include "web/server/web_log.h"


// --- the XML answers of "ajax.htm" --------------------------------------------------

// The handler's name and arguments joined by "|", so a page (and a test)
// sees which verb was reached.
static str ajax_stand_in(const char* name, std::initializer_list<str> args)
{
    str out = str_from_cstr("<pending>");
    append(out, xml_escape(str_from_cstr(name)));
    for (const str& a : args) {
        append_char(out, '|');
        append(out, xml_escape(a));
    }
    append_cstr(out, "</pending>");
    return out;
}

str ajax_verify_agents(const str& t, const str& d) { return ajax_stand_in("ajax_verify_agents", { t, d }); }
str ajax_verify_extension(const str& t, const str& d) { return ajax_stand_in("ajax_verify_extension", { t, d }); }
str ajax_verify_service_flag(const str& t, const str& d) { return ajax_stand_in("ajax_verify_service_flag", { t, d }); }
str ajax_suggest_extensions(const str& t, const str& d) { return ajax_stand_in("ajax_suggest_extensions", { t, d }); }
str ajax_suggest_attendants(const str& t, const str& d) { return ajax_stand_in("ajax_suggest_attendants", { t, d }); }
str ajax_suggest_conferences(const str& t, const str& d) { return ajax_stand_in("ajax_suggest_conferences", { t, d }); }
str ajax_suggest_service_flags(const str& t, const str& d)
{
    return ajax_stand_in("ajax_suggest_service_flags", { t, d });
}
str ajax_suggest_ivr_nodes(const str& t, const str& d) { return ajax_stand_in("ajax_suggest_ivr_nodes", { t, d }); }
str ajax_suggest_speed_dials(const str& t, const str& d) { return ajax_stand_in("ajax_suggest_speed_dials", { t, d }); }
str ajax_suggest_adrbook(const str& t, const str& d, const str& id)
{
    return ajax_stand_in("ajax_suggest_adrbook", { t, d, id });
}
str ajax_suggest_accounts(const str& t, const str& d, const str& id)
{
    return ajax_stand_in("ajax_suggest_accounts", { t, d, id });
}
str ajax_acd_calls(int queue, http_session&, const str& f, const str& c, const str& r, const str& w)
{
    return ajax_stand_in("ajax_acd_calls", { str_from_int(queue), f, c, r, w });
}
str ajax_get_user_id(const str& d, const str& u) { return ajax_stand_in("ajax_get_user_id", { d, u }); }
str ajax_get_user_type(const str& d, const str& u) { return ajax_stand_in("ajax_get_user_type", { d, u }); }
str ajax_load_template(int domain, int user, const str& page, bool default_page, int level, bool remove)
{
    return ajax_stand_in("ajax_load_template", { str_from_int(domain), str_from_int(user), page,
                                                 str_from_cstr(default_page ? "true" : "false"), str_from_int(level),
                                                 str_from_cstr(remove ? "true" : "false") });
}
str ajax_load_translation(const str& page, bool default_page, const str& lang, int level)
{
    return ajax_stand_in("ajax_load_translation",
                         { page, str_from_cstr(default_page ? "true" : "false"), lang, str_from_int(level) });
}

// --- what the logins, SOAP and provisioning ask of later services -------------------


// No SOAP API yet.
void soap_request(http_session&, const str&, int& status, str& reason, str& answer)
{
    status = 501;
    reason = str_from_cstr("Not Implemented");
    str_clear(answer);
}


// --- the agent-group call documents, until the SOAP API writes them ---
#include "calls/acd_entry.h"
#include "calls/messaging/soap_envelope.h"

str acd_call_state_json(const str& queue, const acd_entry& e)
{
    str out;
    str_format9(out,
                "{\"acd\":%j,\"callid\":%j,\"from\":%j,\"to\":%j,\"duration\":%d,\"state\":%j,"
                "\"extension\":%j,\"agent\":%j,\"reason\":%j}",
                format_arg_string(queue), format_arg_string(e.callid), format_arg_string(e.from),
                format_arg_string(e.to), format_arg_int(e.duration), format_arg_string(e.state),
                format_arg_string(e.extension), format_arg_string(e.agent),
                format_arg_string(e.reason));
    return out;
}

static void xml_element(str& out, const char* name, const str& value)
{
    append_char(out, '<');
    append_cstr(out, name);
    append_char(out, '>');
    append(out, xml_escape(value));
    append_cstr(out, "</");
    append_cstr(out, name);
    append_char(out, '>');
}

str soap_acd_welcome_request(const str& queue, const acd_entry& e)
{
    str body = str_from_cstr("<sns:ACDWelcome>");
    xml_element(body, "Queue", queue);
    append_cstr(body, "<Element>");
    xml_element(body, "CallID", e.callid);
    xml_element(body, "From", e.from);
    xml_element(body, "To", e.to);
    xml_element(body, "Duration", str_from_int(e.duration));
    xml_element(body, "State", e.state);
    if (!string_is_empty(e.extension))
        xml_element(body, "Extension", e.extension);
    if (!string_is_empty(e.agent))
        xml_element(body, "Agent", e.agent);
    if (!string_is_empty(e.reason))
        xml_element(body, "Reason", e.reason);
    append_cstr(body, "</Element></sns:ACDWelcome>");
    return soap_envelope(body);
}


str soap_ivr_input_request(const str& call_id, const str& output, const str& from, const str& to,
                           const str& source)
{
    str body = str_from_cstr("<sns:IVRInput>");
    xml_element(body, "CallID", call_id);
    xml_element(body, "Output", output);
    xml_element(body, "From", from);
    xml_element(body, "To", to);
    xml_element(body, "IpAdr", source);
    append_cstr(body, "</sns:IVRInput>");
    return soap_envelope(body);
}


// Stand-ins for the form handlers of later work: each records its call and
// changes nothing.
#include "web/pages/pending.h"

#include <initializer_list>

#include "calls/web_services.h"
#include "core/format.h"
#include "net/connection.h"

std::vector<form_call>& pending_form_calls()
{
    static std::vector<form_call> calls;
    return calls;
}

static void record(const char* handler, std::initializer_list<str> args, const std::map<str, str>* form)
{
    std::vector<form_call>& calls = pending_form_calls();
    if (calls.size() >= 16)
        calls.erase(calls.begin());
    form_call call;
    call.handler = str_from_cstr(handler);
    call.args.assign(args.begin(), args.end());
    if (form != nullptr)
        call.form = *form;
    calls.push_back(call);
}

void system_admin_post(connection& c, const str& verb)
{
    record("system_admin_post", { verb }, &c.variables);
    // The backup upload already restores, so a downloaded "pbx.tar" can be
    // put back before the rest of the system form exists. The session id
    // stays out of the system log.
    auto tar = c.variables.find(str_from_cstr("tar"));
    if (!equals_cstr(verb, "savetar") || tar == c.variables.end() || string_is_empty(tar->second))
        return;
    if (web_service_hooks.syslog_message != nullptr) {
        str line;
        str_format1(line, "Restore config (%d bytes, session=***)", format_arg_int(string_length(tar->second)));
        web_service_hooks.syslog_message(line);
    }
    if (web_service_hooks.restore_configuration != nullptr)
        web_service_hooks.restore_configuration(tar->second);
}
void save_page_translations(connection& c) { record("save_page_translations", {}, &c.variables); }

void save_moh_upload(http_session&, const std::map<str, str>& form) { record("save_moh_upload", {}, &form); }
void save_audio_upload(http_session&, const std::map<str, str>& form) { record("save_audio_upload", {}, &form); }
void delete_moh_form(const std::map<str, str>& form) { record("delete_moh_form", {}, &form); }
void delete_audio_form(const std::map<str, str>& form) { record("delete_audio_form", {}, &form); }
void rps_reset_all() { record("rps_reset_all", {}, nullptr); }

void save_dial_plan_form(http_session&, const std::map<str, str>& form, bool system_admin)
{
    record("save_dial_plan_form", { str_from_cstr(system_admin ? "true" : "false") }, &form);
}
void save_trunk_form(http_session&, const std::map<str, str>& form, bool system_admin)
{
    record("save_trunk_form", { str_from_cstr(system_admin ? "true" : "false") }, &form);
}


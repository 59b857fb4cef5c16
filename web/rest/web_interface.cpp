// What the web client asks before and after login: the page texts of one
// language (/rest/system/translation), the offered languages and time
// zones (/rest/system/localization), the session's translation edit mode
// (/rest/system/langedit), the values its forms need
// (/rest/system/visibility) and the style sheet that hides what the caller
// may not use (/rest/system/css).
#include <map>
#include <vector>

#include "calls/trunks/web_language.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "runtime/version.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_handlers.h"
#include "web/server/missing_translations.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/rest/system_diagnostics.h"
#include "web/server/http_reply.h"
#include "web/server/http_sessions.h"
#include "web/server/translation_editor.h"
#include "web/server/translations.h"
#include "web/timezone_lists.h"

namespace {

// A setting that may be missing from this build's registry: its value, or
// "" when there is no such setting.
str setting_named(const char* name)
{
    int index = setting_index_by_name(str_from_cstr(name));
    return index < SETTING_COUNT ? ctrl_read_registry(index) : str();
}

// The "_dom_admin" switches default to "true": only "false" closes them.
str dom_admin_switch(const char* name)
{
    str value = setting_named(name);
    return string_is_empty(value) ? S("true") : value;
}

str joined(const std::vector<str>& members)
{
    str out = S("{");
    for (size_t i = 0; i < members.size(); i++) {
        if (i > 0)
            append_char(out, ',');
        append(out, members[i]);
    }
    append_char(out, '}');
    return out;
}

str member(const char* format, int slot)
{
    str out;
    str_format1(out, format, slot);
    return out;
}

bool domain_flag(int domain, const table_column& column)
{
    return equals_cstr(get(domains, domain, column), "true");
}

} // namespace

void rest_system_translation(connection& c, const str& method, const str&, const str& language,
                             const std::vector<str>& files)
{
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c, S("REST: Unsupported call for domain admins"), 0);
        return;
    }
    bool english = equals_cstr(language, "en");
    std::vector<str> members;
    for (const str& entry : files) {
        if (string_is_empty(entry))
            continue;
        str key = translation_file_key(word_by_set(entry, 0, S(" ")));
        std::map<str, str> base, local;
        translations_of_file(key, S("en"), base);
        if (!english)
            translations_of_file(key, language, local);
        for (const auto& [name, text] : base) {
            auto own = local.find(name);
            str full = entry;
            append_char(full, '#');
            append(full, name);
            members.push_back(rest_pair_member(full, own != local.end() ? own->second : text));
        }
    }
    send_rest_json(c, joined(members));
}

void rest_system_localization(connection& c, const str& method, const str&, const str& language)
{
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c, S("REST: Unsupported call for domain admins"));
        return;
    }
    int tones = setting_index_by_name(S("languages_tones"));
    std::vector<str> members;
    if (string_is_empty(language)) {
        members.push_back(member("\"ivr\":%s", format_arg_string(json_string_list(SETTING_LANGUAGES_AUDIO))));
        members.push_back(member("\"tone\":%s", format_arg_string(json_string_list(tones))));
        members.push_back(member("\"web\":%s", format_arg_string(json_string_list(SETTING_LANGUAGES_WEB))));
    } else {
        members.push_back(
            member("\"ivr\":%s", format_arg_string(json_pair_list(SETTING_LANGUAGES_AUDIO, language))));
        members.push_back(member("\"tone\":%s", format_arg_string(json_pair_list(tones, language))));
        members.push_back(
            member("\"web\":%s", format_arg_string(json_pair_list(SETTING_LANGUAGES_WEB, language))));
    }
    members.push_back(member("\"zones\":%s", format_arg_string(get_timezone_list(language))));
    send_rest_json(c, joined(members));
}

void rest_system_langedit(connection& c, const str& method, const str& body, const str&)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    static const str editmode = S("editmode");
    http_session& session = find_http_session(c);
    if (equals_cstr(method, "GET")) {
        auto it = session.variables.find(editmode);
        bool on = it != session.variables.end() && equals_cstr(it->second, "true");
        send_rest_json(c, on ? S("true") : S("false"));
    } else if (equals_cstr(method, "POST") || equals_cstr(method, "PUT")) {
        json_value v;
        json_parse(v, body);
        // Only the string "true" switches it on: a literal true reads as "".
        bool on = equals_cstr(json_get_string(v, editmode), "true");
        session.variables[editmode] = on ? S("true") : S("false");
        if (on) {
            fetch_translations();
            auto lang = session.variables.find(S("lang"));
            str language = lang != session.variables.end() ? lang->second : str();
            if (!equals_cstr(language, "en"))
                write_missing_translations(language);
        }
        send_rest_json(c, S("true"));
    } else {
        rest_unsupported(c, S("REST: Unsupported call"));
    }
}

void rest_system_visibility(connection& c, const str& method, const str& query)
{
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c, S("REST: Unsupported call"), 0);
        return;
    }
    str domain_text, user_text;
    query_args2(query, S("domain"), domain_text, S("user"), user_text);
    bool system_admin = rest_is_system_admin(c);
    std::vector<str> members;
    members.push_back(member("\"version\":%j", format_arg_string(str_from_cstr(telsrvd_version))));
    members.push_back(member("\"password_policy\":%j", format_arg_string(ctrl_read_registry(SETTING_PASSWORD_POLICY))));
    static const char* const switches[] = { "ani_dom_admin", "trunk_dom_admin", "dp_dom_admin", "ac_dom_admin" };
    if (!string_is_empty(domain_text)) {
        int d = find_domain(domain_text);
        int a = d != 0 && !string_is_empty(user_text) ? find_account(d, user_text) : 0;
        bool account_access = a != 0 && rest_can_access_account(c, a);
        bool admin = d != 0 && rest_is_domain_admin(c, d);
        members.push_back(member("\"pinlength\":%d", format_arg_int(d != 0 ? to_int(get(domains, d, domains_mb_pinsize)) : 0)));
        if (account_access || admin) {
            members.push_back(member("\"country\":%j", format_arg_string(get(domains, d, domains_country_code))));
            members.push_back(member("\"area\":%j", format_arg_string(get(domains, d, domains_area_code))));
            members.push_back(member("\"spamreject\":%j", format_arg_bool(domain_flag(d, domains_spamreject))));
            members.push_back(member("\"lastdigits\":%j", format_arg_bool(domain_flag(d, domains_lastdigits))));
        }
        if (admin)
            for (const char* name : switches) {
                str one;
                str_format2(one, "\"%s\":%j", format_arg_cstr(name), format_arg_string(dom_admin_switch(name)));
                members.push_back(one);
            }
        if (account_access && is_extension(a))
            members.push_back(member("\"lang\":%j", format_arg_string(account_web_language(a))));
        else if (account_access || admin)
            members.push_back(member("\"lang\":%j", format_arg_string(domain_web_language(d))));
    } else if (system_admin) {
        members.push_back(member("\"lang\":%j", format_arg_string(system_web_language())));
        for (const char* name : switches)
            members.push_back(member("\"%s\":true", format_arg_cstr(name)));
    }
    send_rest_json(c, joined(members));
}

void rest_system_css(connection& c, const str& method)
{
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c, S("REST: Unsupported call"), 0);
        return;
    }
    bool system_admin = rest_is_system_admin(c);
    bool super_admin = rest_is_super_admin(c, false);
    auto is = [](const str& value, const char* text) { return equals_cstr(value, text); };
    str sms = c.domain_id > 0 && row_exists(domains, c.domain_id) ? get(domains, c.domain_id, domains_sms_enabled)
                                                                   : str();
    if (string_is_empty(sms))
        sms = ctrl_read_registry(SETTING_SMS_DEFAULT_ENABLED);
    bool single_local = row_count(domains) <= 1 &&
                        find_row(domain_alias, domain_alias_name.name, S("localhost")) != 0;
    // The user switches hide their form parts when set to "false", in
    // this order.
    static const struct {
        int setting;
        const char* rule;
    } user_switches[] = {
        { SETTING_USR_CHANGE_WATCH, ".pbx-change-watch{display:none}\n" },
        { SETTING_USR_CHANGE_SIPPASS, ".pbx-change-sippass{display:none}\n" },
        { SETTING_USR_CHANGE_WEBPASS, ".pbx-change-webpass{display:none}\n" },
        { SETTING_USR_CHANGE_IAC, ".pbx-change-iac{display:none}\n" },
        { SETTING_USR_CHANGE_CFNAT, ".pbx-change-cfnat{display:none}\n" },
        { SETTING_USR_CHANGE_MBE, ".pbx-change-mbe{display:none}\n" },
        { SETTING_USR_CHANGE_TUMPU, ".pbx-change-tumpu{display:none}\n" },
        { SETTING_USR_CHANGE_MNOM, ".pbx-change-mnom{display:none}\n" },
        { SETTING_USR_CHANGE_MEA, ".pbx-change-mea{display:none}\n" },
        { SETTING_USR_CHANGE_SAMMBE, ".pbx-change-sammbe{display:none}\n" },
        { SETTING_USR_CHANGE_ASAM, ".pbx-change-asam{display:none}\n" },
        { SETTING_USR_CHANGE_ADRBOOK, ".pbx-change-adrbook{display:none}\n" },
        { SETTING_USR_DEL_RECS, ".pbx-del-recs{display:none}\n" },
        { SETTING_PERM_SIP_PASS, ".pbx-perm-sip-pass{display:none}\n" },
    };
    static const struct {
        const char* setting;
        const char* rule;
    } admin_switches[] = {
        { "ani_dom_admin", ".pbx-ani-dom-admin{display:none}\n" },
        { "trunk_dom_admin", ".pbx-trunk-dom-admin{display:none}\n" },
        { "dp_dom_admin", ".pbx-dp-dom-admin{display:none}\n" },
        { "ac_dom_admin", ".pbx-ac-dom-admin{display:none}\n" },
    };
    str out = S(".pbx-router{display:none}\n.pbx-iop{display:none}\n");
    if (is(ctrl_read_registry(SETTING_EMAIL_GLOBAL), "true"))
        append_cstr(out, ".pbx-email-local{display:none}\n");
    if (is(ctrl_read_registry(SETTING_CDR_URL_GLOBAL), "false"))
        append_cstr(out, ".pbx-cdr-url-global{display:none}\n");
    for (const auto& s : user_switches)
        if (is(ctrl_read_registry(s.setting), "false"))
            append_cstr(out, s.rule);
    if (!system_admin)
        append_cstr(out, ".pbx-sys-admin{display:none}\n");
    for (const auto& s : admin_switches)
        if (!system_admin && is(setting_named(s.setting), "false"))
            append_cstr(out, s.rule);
    if (!super_admin)
        append_cstr(out, ".pbx-super-admin{display:none}\n");
    if (string_is_empty(setting_named("billing_setup")))
        append_cstr(out, ".pbx-billing{display:none}\n");
    if (string_is_empty(setting_named("provuser7")))
        append_cstr(out, ".pbx-counterpath{display:none}\n");
    if (!is(setting_named("provenabled8"), "true"))
        append_cstr(out, ".pbx-zoiper{display:none}\n");
    if (!single_local)
        append_cstr(out, ".pbx-cpe{display:none}\n");
    if (is(sms, "false"))
        append_cstr(out, ".pbx-sms{display:none}\n");
    if (!is(sms, "domain"))
        append_cstr(out, ".pbx-sms-local{display:none}\n");
    send_rest_response(c, 200, S("Ok"), S("text/css"), out);
}

// Small helpers the presence files share.
#include "calls/presence/presence_internal.h"

#include "calls/presence/dialog_lists.h"
#include "calls/presence/dialog_state.h"
#include "config/accounts.h"
#include "core/format.h"
#include "runtime/log.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/schema_tables.h"
#include "store/table.h"

void presence_log(int level, int domain, const char* format, const str& arg)
{
    // The two logs have their own levels and are judged apart. The text is formatted once, and not
    // at all when neither wants it; domain 0 can reach the global log alone.
    bool global = log_enabled(LOG_APP, level);
    bool own = domain > 0 && log_enabled_domain(LOG_APP, level, domain);
    if (!global && !own)
        return;
    str line;
    str_format1(line, format, format_arg_string(arg));
    if (global)
        log_add_message_global(LOG_APP, level, domain, line, empty_str);
    if (own)
        log_add_message_domain(LOG_APP, level, domain, line, empty_str);
}

str account_type(int account)
{
    return account > 0 ? get(users, account, users_type) : str();
}

bool is_true(const str& value)
{
    return equals_cstr(value, "true");
}

dialog_party party_from_name_addr(const str& text, bool with_tag)
{
    dialog_party p;
    if (string_is_empty(text))
        return p;
    name_addr na;
    name_addr_from_text(na, text);
    p.display = name_addr_display(na);
    p.identity = print_uri(name_addr_uri_const(na));
    if (with_tag)
        p.tag = name_addr_tag(na);
    return p;
}

str pickup_target(const str& uri_text, const str& code, const str& name, int domain)
{
    sip_uri uri;
    sip_uri_from_text(uri, uri_text);
    if (string_is_empty(uri_text) || string_is_empty(sip_uri_host_lower(uri)))
        sip_uri_from_parts(uri, str_from_cstr("sip"), code + name, domain_name(domain), str());
    else
        sip_uri_set_user(uri, code + name);
    return print_uri(uri);
}

dialog_list& stored_dialog_list(int domain, int account)
{
    auto it = dialog_states.find(account);
    if (it != dialog_states.end())
        return it->second;
    presence_log(7, domain, "Calculate dialog state for user %s", account_name(account));
    // The entry is inserted before it is filled, so a lookup of the same account during the build
    // finds it instead of starting another build. std::map keeps the returned reference valid
    // until this entry is erased.
    dialog_list& list = dialog_states[account];
    list.version++;
    build_dialog_list(domain, account, list);
    return list;
}

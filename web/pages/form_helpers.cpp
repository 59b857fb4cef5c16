// Form field and permission helpers of the classic pages.
#include "web/pages/form_helpers.h"

#include "config/settings.h"
#include "core/http_session.h"
#include "core/setting_names.h"
#include "net/connection.h"
#include "web/server/http_sessions.h"

bool form_field_set(const connection&, const std::map<str, str>& form, const str& name)
{
    auto it = form.find(name);
    return it != form.end() && !string_is_empty(it->second);
}

bool form_has_value(const std::map<str, str>& form, const str& name)
{
    auto it = form.find(name);
    if (it != form.end() && !string_is_empty(it->second))
        return true;
    str image = name;
    append_cstr(image, ".x");
    it = form.find(image);
    return it != form.end() && !string_is_empty(it->second);
}

bool post_session_is_system_admin(const connection& c)
{
    return http_session_is_system_admin(c);
}

// A setting of "false" keeps the change for system administrators; users
// never get it, whatever the setting says (the pages offer them no such
// form, so a post of one is forged).
static bool session_may_edit(const connection& c, int setting)
{
    if (!http_session_exists(c))
        return false;
    const http_session* s = find_http_session_by_id(c.session_id);
    if (s == nullptr)
        return false;
    if (s->level == SESSION_ADMINISTRATOR || s->level == SESSION_ADMIN)
        return true;
    return s->level == SESSION_DOMAIN && !equals_cstr(ctrl_read_registry(setting), "false");
}

bool session_may_edit_trunks(const connection& c)
{
    return session_may_edit(c, SETTING_TRUNK_DOM_ADMIN);
}

bool session_may_edit_dialplans(const connection& c)
{
    return session_may_edit(c, SETTING_DP_DOM_ADMIN);
}

bool session_may_edit_accounts(const connection& c)
{
    return session_may_edit(c, SETTING_AC_DOM_ADMIN);
}

bool form_file_write_allowed(const connection&, const str&)
{
    return false;
}

void form_handler_stub() {}

// Members of the web session record.
#include "core/http_session.h"

void http_session_init(http_session& s)
{
    s.level = SESSION_LOGIN;
    s.admin_id = 0;
    str_clear(s.page);
    s.variables.clear();
    s.parameters.clear();
    clear(s.expiry);
    s.lifetime = 0;
    str_clear(s.origin);
}

// Unlike http_session_init this does not touch origin, so it suits a record that is already in
// use.
void http_session_clear(http_session& s)
{
    s.level = SESSION_LOGIN;
    s.admin_id = 0;
    s.lifetime = 0;
    str_clear(s.page);
    s.variables.clear();
    s.parameters.clear();
    clear(s.expiry);
}

http_session& http_session_assign(http_session& dst, const http_session& src)
{
    // Keeps timeout_assign from being given the same timer as source and destination.
    if (&dst == &src)
        return dst;
    dst.level = src.level;
    dst.admin_id = src.admin_id;
    dst.page = src.page;
    dst.variables = src.variables;
    dst.parameters = src.parameters;
    timeout_assign(dst.expiry, src.expiry);
    dst.lifetime = src.lifetime;
    dst.origin = src.origin;
    return dst;
}

void http_session_copy(http_session& dst, const http_session& src)
{
    http_session_assign(dst, src);
}

void http_session_destroy(http_session& s)
{
    cleanup(s.origin);
    // The timer's own destructor ends it; here it only leaves its queue, so
    // a stored session that goes away can no longer fire.
    clear(s.expiry);
    // After the swap the temporary owns the old entries and destroys them at the end of the
    // statement.
    std::map<str, str>().swap(s.parameters);
    std::map<str, str>().swap(s.variables);
    cleanup(s.page);
}

str session_level_name(int32_t level)
{
    // Indexed by the level, so the order must follow session_level, and a new level also needs the
    // range check below changed.
    static const char* const names[] = { "administrator", "admin", "domain", "user", "login" };
    if (level < 0 || level > 4)
        return str_from_cstr("unknown");
    return str_from_cstr(names[level]);
}

bool session_is_system_admin(const http_session& s)
{
    return s.level == SESSION_ADMINISTRATOR || s.level == SESSION_ADMIN;
}

str session_variable(const http_session& s, const str& key)
{
    auto it = s.variables.find(key);
    // find adds no entry for an unknown key and needs no second lookup for a known one.
    return it == s.variables.end() ? empty_str : it->second;
}

bool session_can_admin_domain(const http_session& s, int domain_id)
{
    if (session_is_system_admin(s))
        return true;
    // Zero is refused before the comparison, or a variable with the integer value 0 would match
    // it.
    if (s.level != SESSION_DOMAIN || domain_id == 0)
        return false;
    static const str domain_key = str_from_cstr("domain");
    // With "domain" set to "7", a level 2 session passes for domain 7 and fails for 8.
    return to_int(session_variable(s, domain_key)) == domain_id;
}

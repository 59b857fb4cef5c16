/*
 * Turns a connection whose login has already succeeded into an administrator's session. No
 * password is checked here, so that must be done before the call. The peer's address goes on the
 * access list first, then the level, row and language are written into the caller's session, whose
 * own variables also supply the page returned.
 */
#include "web/server/admin_session.h"

#include "config/settings.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/setting_names.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "runtime/tcp.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "web/server/http_sessions.h"
#include "web/server/translations.h"

str start_admin_session(connection& c, http_session& session, const str& language, int admin_row)
{
    str name = admin_row != 0 ? get(admins, admin_row, admins_name) : str_from_cstr("admin");
    socket_address peer = tcp_peer_address(c.tcp);
    str comment;
    str_format1(comment, "HTTP %s", format_arg_string(name));
    // Eight bits per address byte and none for the port: a 4-byte address gives 32, so later
    // connections from other ports match too.
    acl_add_address(peer, 8 * string_length(peer.address), true, ACL_TRANSPORT_HTTP, session_timeout_seconds(),
                    comment);
    session.level = admin_row != 0 ? SESSION_ADMIN : SESSION_ADMINISTRATOR;
    session.admin_id = static_cast<uint32_t>(admin_row);
    str lang = string_is_empty(language) ? ctrl_read_registry(SETTING_LANGUAGE_WEB) : language;
    // May replace lang, as "xx" becomes "en" with the list "en de fr", so the variable is stored
    // only afterwards.
    pick_language(ctrl_read_registry(SETTING_LANGUAGES_WEB), lang);
    static const str lang_key = str_from_cstr("lang");
    static const str reg_link = str_from_cstr("reg_link");
    session.variables[lang_key] = lang;
    return session_variable(session, reg_link);
}

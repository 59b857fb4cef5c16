/*
 * Splits the path at its slashes, the query cut off, and lets the number of parts choose the job.
 * One or two parts hand the request body to the script handler; three or more look up a chat row
 * and serve its content against a token. A 0 comes back before anything is sent, while each later
 * path sends one reply, so after a 1 the caller must not answer again.
 */
#include "web/server/sms_hook.h"

#include <vector>

#include "calls/web_services.h"
#include "core/format.h"
#include "core/lists.h"
#include "crypto/hmac.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "web/server/http_reply.h"

// This unit's lines go to the global log only.
static void log_global(int level, const str& line, const str& detail)
{
    log_add_message_global(LOG_WEBSERVER, level, 0, line, detail);
}

int send_mms_media(connection& c, int domain, const str& method, const str& name, const str& prefix,
                   const str& request, const str& word)
{
    // Providers that call the hook by GET put the message in the query.
    std::vector<str> parts = split(field(name, 0, '?'), '/');
    if (parts.empty() || string_is_empty(prefix) || !equals(parts[0], prefix))
        return 0;
    // "sms" gives one part and "sms/x" two; "sms/12/" gives three, the last empty, so it is a
    // media request and ends in the 404 below.
    if (parts.size() < 3) {
        int head_end = find_header_end(request);
        str body = head_end > 0 ? substr_from(request, head_end) : str();
        if (log_enabled(LOG_WEBSERVER, 8))
            log_global(8, str_from_cstr("Receive SMS"), body);
        // The handler's outcome does not change the reply: the provider gets 200 and "true" even
        // when no handler is set.
        if (web_service_hooks.js_sms_receive != nullptr)
            web_service_hooks.js_sms_receive(domain, word, name, body);
        static const str ok = str_from_cstr("Ok");
        static const str type = str_from_cstr("application/json");
        static const str answer = str_from_cstr("true");
        send_http_response(c, 200, ok, type, answer);
        return 1;
    }
    str id = parts[1];
    int row = to_int(id);
    // Cut at the first dot: "abc.x.y" leaves "abc", and ".png" leaves nothing.
    str token = field(parts[2], 0, '.');
    str stored = paged_row_exists(chat, row) ? paged_get(chat, row, chat_p.name) : str();
    // Both must be non-empty, or a row without a token would match a link without one.
    if (!string_is_empty(stored) && !string_is_empty(token) && secrets_equal(token, stored)) {
        bool head = equals_cstr(method, "HEAD");
        if (log_enabled(LOG_WEBSERVER, 6)) {
            str line;
            str_format1(line, head ? "Sending MMS media head %r" : "Sending MMS media content %r", format_arg_string(id));
            log_global(6, line, empty_str);
        }
        str content = paged_get(chat, row, chat_t.name);
        str type = paged_get(chat, row, chat_c.name);
        if (head)
            send_ok_head_response(c, content, type, empty_str, true);
        else
            send_ok_response(c, content, type, empty_str, true);
        return 1;
    }
    // A missing row, a row without a token and a wrong token all end here, so the reply does not
    // tell which it was.
    if (log_enabled(LOG_WEBSERVER, 7)) {
        str line;
        str_format1(line, "MMS media content not found for %r", format_arg_string(id));
        log_global(7, line, empty_str);
    }
    static const str status = str_from_cstr("404 Not Found");
    static const str heading = str_from_cstr("File was not found");
    send_error_page(c, status, heading, empty_str);
    return 1;
}

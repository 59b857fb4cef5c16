// Three resources that look at calls from outside: /rest/domain/<d>/calls
// (the calls in progress), /rest/system/pcap (the capture of a finished
// call) and /rest/system/csta (a CSTA request run as if a CSTA client had
// sent it over TCP).
//
// The capture is streamed from its file like a download, never read whole
// into memory, and only from the capture folder ("pcap/") or a media
// folder. The CSTA request runs on a temporary connection record that
// carries the new session id and is ended with connection_destroy, not
// delete_connection: that one would remove the CSTA session at once,
// while the REST connection keeps the session for its later requests.
#include "web/rest/rest_handlers.h"

#include "config/accounts.h"
#include "core/files.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "net/connection.h"
#include "net/stream_input.h"
#include "runtime/clock.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/call_records.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"
#include "web/server/http_sessions.h"

namespace {

constexpr int CSTA_FRAME_MAX = 65535;

} // namespace

void rest_domain_calls(connection& c, int domain, const str& method, const str&, const str&)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c);
        return;
    }
    str out = S("[");
    resultset rows = find_rows(cobjs, cobjs_domain.name, str_from_int(domain));
    bool first = true;
    for (int32_t row : rows) {
        if (!first)
            append_char(out, ',');
        first = false;
        append_cstr(out, "{\"id\":");
        rest_append_json(out, get(cobjs, row, cobjs_id));
        rest_append_member(out, "from", get(cobjs, row, cobjs_from));
        rest_append_member(out, "to", get(cobjs, row, cobjs_to));
        rest_append_member(out, "start", get(cobjs, row, cobjs_t0));
        rest_append_member(out, "connect", get(cobjs, row, cobjs_t1));
        rest_append_member(out, "cmc", get(cobjs, row, cobjs_cmc));
        rest_append_member(out, "state", get(cobjs, row, cobjs_state));
        append_char(out, '}');
    }
    append_char(out, ']');
    send_rest_json(c, out);
}

void rest_system_pcap(connection& c, const str& method, const str&, const str& query)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    static const str text = S("REST: Unsupported call for admins");
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c, text);
        return;
    }
    str id;
    query_args1(query, S("id"), id);
    int row = to_int(id);
    str path = row > 0 ? paged_get(cdr, row, cdr_p.name) : str();
    if (string_is_empty(path) || !record_file_removable(path) || file_size(path) <= 0 ||
        !stream_file_reply(c, path, S("application/vnd.tcpdump.pcap"))) {
        rest_unsupported(c, text);
        return;
    }
}

void rest_system_csta(connection& c, const str& method, const str& body, const str& query)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "POST")) {
        str name = S("localhost");
        query_args1(query, S("domain"), name);
        int domain = find_domain(name);
        http_session session;
        http_session_init(session);
        session.variables[S("domain")] = str_from_int(domain);
        session.variables[S("login_domain")] = str_from_int(domain);
        str id = random_alnum(20);
        add_http_session(c, session, id);
        c.account_id = 0;
        c.domain_id = domain;
        int length = string_length(body) + 8;
        // A frame the 16-bit length cannot state is not run at all.
        if (length <= CSTA_FRAME_MAX) {
            connection temporary;
            connection_init(temporary);
            temporary.protocol = CONNECTION_CSTA;
            temporary.session_id = id;
            str frame;
            append_char(frame, 0);
            append_char(frame, 0);
            append_char(frame, static_cast<uint8_t>(length >> 8));
            append_char(frame, static_cast<uint8_t>(length & 0xff));
            append_cstr(frame, "0001");
            append(frame, body);
            on_input(temporary, frame, clock_now_ns());
            connection_destroy(temporary);
        }
        http_session_destroy(session);
    }
    rest_unsupported(c);
}

/*
 * Admits a SOAP request by the client's address or its Basic credentials, then runs the body in a
 * session and sends the result. The trust check comes first because what follows may run with
 * administrator rights. A false return means nothing was sent and the reply is left to the caller;
 * true means the reply is out.
 */
#include "web/server/soap_entry.h"

#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "crypto/hmac.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "runtime/tcp.h"
#include "web/soap/soap_request.h"
#include "web/server/http_reply.h"
#include "web/server/http_sessions.h"
#include "web/server/web_log.h"

// Returns 1 at the first entry that fits. Addresses and credentials share one space-separated
// list, so credentials containing a space can't match.
int soap_client_trusted(const str& address, const str& authorization)
{
    // The header's word 0 is the scheme and word 1 the base64 text; the decoded text is compared
    // whole with an entry.
    str credentials = base64_decode(word_by_set(authorization, 1, space_str));
    bool basic = equals_nocase_cstr(word_by_set(authorization, 0, space_str), "basic");
    for (const str& entry : split(trim(ctrl_read_registry(SETTING_SOAP_TRUSTED_IP), blank_chars), ' ')) {
        // Two spaces in a row give an empty entry, which must match nobody.
        if (string_is_empty(entry))
            continue;
        if (basic && !string_is_empty(credentials) && secrets_equal(credentials, entry))
            return 1;
        // Also tried when Basic credentials were sent but did not fit this entry.
        if (address_in_list(address, entry))
            return 1;
    }
    return 0;
}

bool soap_http_request(connection& c, const str& request)
{
    str client = tcp_peer_address(c.tcp).address;
    static const str authorization_name = str_from_cstr("Authorization");
    str authorization = header_block_value(request, authorization_name, ':', blank_chars);
    if (soap_client_trusted(client, authorization) == 0) {
        if (web_log_wanted(LOG_SOAP, 2, c.domain_id)) {
            str line;
            str_format1(line, "SOAP: Request from untrusted IP address %s",
                        format_arg_string(format_ip_address(client, true)));
            web_log(LOG_SOAP, 2, c.domain_id, line, empty_str);
        }
        return false;
    }
    int head_end = find_header_end(request);
    str body = head_end > 0 ? substr_from(request, head_end) : str();
    // An empty body skips soap_request, so these starting values are what goes out: status 200
    // with an empty answer.
    int status = 200;
    str reason;
    str answer;
    if (!string_is_empty(body)) {
        // A client with a valid session keeps that session's own rights and variables.
        if (http_session_is_valid(c, false)) {
            soap_request(find_http_session(c), body, status, reason, answer);
        } else {
            if (web_log_wanted(LOG_SOAP, 8, c.domain_id)) {
                str line;
                str_format1(line, "SOAP: Request from IP address %s without a session",
                            format_arg_string(format_ip_address(client, true)));
                web_log(LOG_SOAP, 8, c.domain_id, line, empty_str);
            }
            // Lives for this one request and is never registered, so nothing stored in it reaches
            // the next call. Its domain comes from the host name that the client asked for.
            http_session temporary;
            temporary.level = SESSION_ADMINISTRATOR;
            static const str domain_key = str_from_cstr("domain");
            temporary.variables[domain_key] = str_from_int(find_domain(c.request_host));
            soap_request(temporary, body, status, reason, answer);
        }
    }
    static const str type = str_from_cstr("application/xml");
    send_http_response(c, status, reason, type, answer);
    return true;
}

// Public address discovery, paced by the load sampler's 3-second runs.
#include "services/public_address.h"

#include <arpa/inet.h>

#include "config/settings.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "net/header_list.h"
#include "net/interfaces.h"
#include "net/web_client.h"
#include "runtime/log.h"

namespace {

// Asks a configured web service for the system's public address. public_ip_pacing_step counts
// seconds in fixed steps until a request is due; the answer arrives in on_public_ip_reply, which
// has public_ip_from_body extract the 4 or 16 raw address bytes and hands them to set_public_ip.
// The two variables below carry the pacing from step to step and have no lock of their own.
constexpr int PACING_STEP_S = 3;
int pacing_s = 0;
bool first_poll = true;

bool all_zero(const unsigned char* p, int n)
{
    for (int i = 0; i < n; i++)
        if (p[i] != 0)
            return false;
    return true;
}

void log_rejected(const str& body)
{
    if (!log_enabled(LOG_GENERAL, 4))
        return;
    // Cut before escaping, so the limit counts bytes of the body and no escape sequence is split.
    str shown = string_length(body) > 64 ? str_left(body, 64) : body;
    str line;
    str_format1(line, "Public IP service answered no usable address (%s), keeping the old one",
                format_arg_string(json_escape(shown)));
    log_add_message_global(LOG_GENERAL, 4, 0, line, empty_str);
}

} // namespace

void public_ip_reset()
{
    pacing_s = 0;
    first_poll = true;
}

void public_ip_pacing_step()
{
    str url = ctrl_read_registry(SETTING_IP_PUBLIC_IP_SERVICE_URL);
    int interval = to_int(ctrl_read_registry(SETTING_IP_PUBLIC_IP_INTERVAL));
    // While polling is off neither variable changes, so a first poll that is still due stays due
    // until both settings allow it.
    if (interval <= 5 || string_is_empty(url))
        return;
    // With an interval of 10 the first step polls and leaves 3 here; the count goes on to 6, 9 and
    // 12, polls and keeps 2, so the next poll comes at 11.
    pacing_s += PACING_STEP_S;
    if (first_poll) {
        first_poll = false;
    } else if (pacing_s >= interval) {
        pacing_s -= interval;
    } else {
        return;
    }
    http_client_request_url(0, str(), url, on_public_ip_reply);
}

str public_ip_from_body(const str& body)
{
    str text = body;
    if (!string_is_empty(body) && string_char_at(body, 0) == '{') {
        json_value v;
        json_parse(v, body);
        text = json_get_string(v, S("ip"));
    }
    // The body becomes the system's own address, so only one strict
    // address literal counts: no host names, no partial dotted forms.
    text = trim(text, blank_chars);
    int n = string_length(text);
    // Takes the brackets off a form like [2001:db8::1]; a bare pair with nothing between them is
    // left as it is.
    if (n > 2 && string_char_at(text, 0) == '[' && string_char_at(text, n - 1) == ']')
        text = substr(text, 1, n - 2);
    if (string_is_empty(text) || string_length(text) > 63)
        return str();
    // inet_pton reads up to a zero byte, so a copy gets one appended.
    str c = text;
    append(c, nul_byte_str);
    const char* literal = reinterpret_cast<const char*>(str_data(c));
    unsigned char raw[16];
    if (inet_pton(AF_INET, literal, raw) == 1)
        return all_zero(raw, 4) ? str() : str_from_bytes(raw, 4);
    if (inet_pton(AF_INET6, literal, raw) == 1)
        return all_zero(raw, 16) ? str() : str_from_bytes(raw, 16);
    return str();
}

void on_public_ip_reply(const str&, const str&, const str&, int code, const str& body, const header_list&)
{
    if (code < 200 || code > 299)
        return;
    str address = public_ip_from_body(body);
    if (string_is_empty(address)) {
        log_rejected(body);
        return;
    }
    // set_public_ip stands first in the condition, so the address is handed over whatever the log
    // level.
    if (set_public_ip(address) && log_enabled(LOG_GENERAL, 3)) {
        str line;
        str_format1(line, "Use public IP %s", format_arg_string(format_ip_address(address, true)));
        log_add_message_global(LOG_GENERAL, 3, 0, line, body);
    }
}

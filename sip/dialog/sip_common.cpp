/*
 * Helpers that work on the caller's records or on the server's settings. Input that matches
 * nothing gives a plain value to test, such as code 0, an empty text or slot -1, rather than an
 * error. Emptying a stream slot goes through the slot search, so both agree on which slot a source
 * means.
 */
#include "sip/dialog/sip_common.h"

#include "core/format.h"
#include "core/setting_names.h"
#include "media/port/call_port.h"
#include "media/srv/srv_settings.h"
#include "runtime/version.h"
#include "sip/message/sip_message.h"

str user_agent_string()
{
    str product = srv_read_registry(SETTING_APP_UA);
    str out;
    if (string_is_empty(product)) {
        out = str_from_cstr("Orvik-PBX/");
        append_cstr(out, telsrvd_version);
        return out;
    }
    str_format2(out, "%s/%s", format_arg_string(product), format_arg_cstr(telsrvd_version));
    return out;
}

// Indexed by transport code, so the order must follow sip_transport_code; entry 0 only fills the
// place of TRANSPORT_NONE.
static const char* const transport_names[] = { "", "udp", "tcp", "tls" };

int transport_code(const str& text)
{
    for (int code = TRANSPORT_UDP; code <= TRANSPORT_TLS; code++)
        if (equals_nocase_cstr(text, transport_names[code]))
            return code;
    return TRANSPORT_NONE;
}

str transport_name(int code)
{
    // The range check must come before the lookup, as the code indexes the array directly.
    if (code < TRANSPORT_UDP || code > TRANSPORT_TLS)
        return str();
    return str_from_cstr(transport_names[code]);
}

bool address_is_unset(const host_port& a)
{
    return string_is_empty(a.host) || a.port == 0;
}

void address_clear(host_port& a)
{
    str_clear(a.host);
    a.port = 0;
}

void put_header(sip_message& m, const str& name, const str& value)
{
    for (sip_header& h : m.extra_headers) {
        // Only the value changes: the header keeps its stored spelling and its place, and later
        // headers of the same name stay as they are.
        if (equals_nocase(h.name, name)) {
            h.value = value;
            return;
        }
    }
    add_header(m, name, value);
}

bool sip_message_is_unset(const sip_message& m)
{
    return sip_message_is_empty(m);
}

int find_stream_slot(const call_port& p, int source_port, int kind)
{
    for (int i = 0; i < 2; i++)
        if (p.links.stream_slots[i].source_port == source_port && p.links.stream_slots[i].source_kind == kind)
            return i;
    return -1;
}

void set_stream_slot(call_port& p, int source_port, int kind)
{
    int i = find_stream_slot(p, source_port, kind);
    if (i < 0)
        return;
    // Equal indices make the ring empty. The source port and kind stay, so the slot still belongs
    // to its source.
    p.links.stream_slots[i].read_index = 0;
    p.links.stream_slots[i].write_index = 0;
}

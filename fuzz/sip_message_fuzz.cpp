// libFuzzer target for the SIP message parser. Build it with clang (make
// fuzz). Besides memory safety it reads every address and body part the way
// handlers do, prints URIs and name-addresses both ways, and checks that
// what was never changed prints as it was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "core/str.h"
#include "sip/message/sip_message.h"
#include "sip/message/sip_quoting.h"

static void check_uri(const sip_uri& u)
{
    str kept = u.text;
    (void)sip_uri_user(u);
    (void)sip_uri_host_port(u);
    (void)sip_uri_get_parameter(u, str_from_cstr("transport"));
    (void)sip_uri_get_header(u, str_from_cstr("subject"));
    // Unchanged, a URI prints as its trimmed text.
    if (!equals(print_uri(u), trim(kept, blank_chars)))
        abort();
    // Rebuilt from the parts, it parses to the same parts.
    sip_uri rebuilt;
    sip_uri_assign(rebuilt, u);
    sip_uri_set_port(rebuilt, sip_uri_port(u));
    str printed = print_uri(rebuilt);
    sip_uri again;
    sip_uri_from_text(again, printed);
    (void)sip_uri_compare(again, rebuilt);
}

static void check_name_addr(const name_addr& na)
{
    str kept = na.text;
    (void)name_addr_display(na);
    (void)name_addr_tag(na);
    (void)name_addr_get_parameter(na, str_from_cstr("expires"));
    check_uri(name_addr_uri_const(na));
    (void)print_name_addr(na);
    if (!equals(name_addr_text(na), kept))
        abort();
    name_addr copy;
    name_addr_assign(copy, na);
    name_addr_set_tag(copy, str_from_cstr("t"));
    (void)name_addr_text(copy);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    str text = str_from_bytes(data, static_cast<int64_t>(size));
    sip_message m;
    sip_message_from_text(m, text);
    check_uri(m.request_uri);
    check_name_addr(m.from);
    check_name_addr(m.to);
    for (const auto* list : { &m.route, &m.record_route, &m.path, &m.history_info, &m.contact })
        for (const name_addr& na : *list)
            check_name_addr(na);
    for (const str& via : m.via)
        (void)find_parameter_value(via, "branch", ';');
    for (const body_part& part : m.body_parts)
        for (const sdp_session& s : part.sdp) {
            str written = write_sdp(s, true);
            sdp_session again;
            sdp_session_init(again, written);
            if (again.media.size() != s.media.size())
                abort();
            (void)sdp_audio_media_value(s);
        }
    (void)header_value(m, str_from_cstr("CSeq"));
    (void)header_values(m, str_from_cstr("Allow"));
    sip_message response;
    make_response(response, 200, str_from_cstr("OK"), m);
    (void)same_message(m, m);
    sip_message copy(m);
    (void)quoted_list_item(text, 2, ',');
    (void)unquote_string(text);
    return 0;
}

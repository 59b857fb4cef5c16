// The control side's sender of WIRE_WRTC_DTLS_OUTPUT.
#include "calls/messaging/dtls_commands.h"

#include "core/str_literal.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"

void post_wrtc_dtls_send(const str& call_id, const str& datagram)
{
    // Takes pairs of field and value, so the fields used by "keys" are simply left out.
    wire_post_some(wire_wrtc_dtls_output,
                   { { WRTC_DTLS_LEG, call_id }, { WRTC_DTLS_ACTION, S("send") }, { WRTC_DTLS_DATA, datagram } });
}

void post_wrtc_dtls_keys(const str& call_id, const str& material, const str& profile, const str& mki,
                         const str& role)
{
    // Values are positional here: their order must follow the fields of wire_wrtc_dtls_output,
    // with the action second and the key material third.
    wire_post(wire_wrtc_dtls_output, { call_id, S("keys"), material, profile, mki, role });
}

void post_wrtc_dtls_reset(const str& call_id)
{
    wire_post_some(wire_wrtc_dtls_output, { { WRTC_DTLS_LEG, call_id }, { WRTC_DTLS_ACTION, S("reset") } });
}

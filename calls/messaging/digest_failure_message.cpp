/*
 * Decodes one reported digest failure and charges it to the sending address through
 * digest_failure_check, a pointer that starts as acl_check_address and can be swapped.
 */
#include "calls/messaging/digest_failure_message.h"

#include "core/records.h"
#include "net/access_list.h"
#include "runtime/clock.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"

void (*digest_failure_check)(int64_t, const socket_address&, int, int, const str&,
                             const str&) = acl_check_address;

void on_digest_failure_message(const str& value)
{
    wire_fields f;
    wire_decode(wire_digest_failure, value, f);
    socket_address source;
    source.address = wire_text(f, DIGEST_FAILURE_HOST);
    source.port = wire_number(f, DIGEST_FAILURE_PORT, 0);
    int transport = wire_number(f, DIGEST_FAILURE_TRANSPORT, ACL_TRANSPORT_UDP);
    str method = wire_text(f, DIGEST_FAILURE_METHOD);
    str text = wire_text(f, DIGEST_FAILURE_TEXT);
    int length = string_length(source.address);
    // Raw address bytes: 4 for IPv4, 16 for IPv6. An absent host has length 0 and ends here too,
    // uncounted.
    if (length != 4 && length != 16)
        return;
    int weight = 1;
    if (equals_cstr(method, "REGISTER") || equals_cstr(method, "SUBSCRIBE"))
        weight = 16;
    else if (equals_cstr(method, "INVITE"))
        weight = 32;
    // Any transport code other than TCP is passed on as UDP.
    digest_failure_check(clock_now_ns(), source, weight, transport == ACL_TRANSPORT_TCP ? ACL_TRANSPORT_TCP : ACL_TRANSPORT_UDP,
                         str_from_cstr("SIP"), text);
}

#include "calls/messaging/digest_failure_message.h"

#include "core/records.h"
#include "net/access_list.h"
#include "runtime/clock.h"
#include "runtime/record.h"

void (*digest_failure_check)(int64_t, const socket_address&, int, int, const str&,
                             const str&) = acl_check_address;

void on_digest_failure_message(const str& value)
{
    socket_address source;
    int transport = 1;
    str method, text;
    str cursor = value;
    int code = 0;
    str field;
    while (tlv_next(cursor, code, field)) {
        switch (code) {
        case 4: source.address = field; break;
        case 101: source.port = to_int(field); break;
        case 107: transport = to_int(field); break;
        case 149: method = field; break;
        case 12: text = field; break;
        default: break;
        }
    }
    int length = string_length(source.address);
    if (length != 4 && length != 16)
        return;
    int weight = 1;
    if (equals_cstr(method, "REGISTER") || equals_cstr(method, "SUBSCRIBE"))
        weight = 16;
    else if (equals_cstr(method, "INVITE"))
        weight = 32;
    digest_failure_check(clock_now_ns(), source, weight, transport == 2 ? 2 : 1,
                         str_from_cstr("SIP"), text);
}

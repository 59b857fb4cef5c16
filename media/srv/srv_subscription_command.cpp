// Command 81: the control side releases a phone's profile subscription
// with the provisioning URL.
#include "media/srv/srv_command.h"
#include "runtime/record.h"
#include "sip/routing/load_limits.h"

void subscription_timeout_command(const str& value)
{
    str mac, url;
    bool to_contact = false;
    str cursor = value;
    int code = 0;
    str field;
    while (tlv_next(cursor, code, field)) {
        switch (code) {
        case 71: mac = field; break;
        case 151: url = field; break;
        case 34: to_contact = equals_cstr(field, "true"); break;
        default: break;
        }
    }
    send_subscription_timeout(mac, url, to_contact);
}

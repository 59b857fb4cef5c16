// Command 71: new credentials for a registration's digest checks.
#include "core/records.h"
#include "media/srv/srv_command.h"
#include "runtime/record.h"
#include "sip/routing/srv_registration.h"

// Field 64 names the registration by Call-ID; each 153 user is followed by
// its 95 password. The next request of the registration is challenged
// again, so the phone proves the new password at once.
void soap_set_password(const str& value)
{
    str key;
    std::vector<str_pair> credentials;
    str buffer = value;
    int code = 0;
    str field;
    while (tlv_next(buffer, code, field)) {
        if (code == 64) {
            key = field;
        } else if (code == 153) {
            credentials.push_back(str_pair{ field, str() });
        } else if (code == 95 && !credentials.empty()) {
            credentials.back().second = field;
        }
    }
    auto it = srv_registrations.find(key);
    if (it == srv_registrations.end())
        return;
    it->second.credentials = credentials;
    it->second.reauth_countdown = 0;
}

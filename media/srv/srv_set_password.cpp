// New credentials for a registration's digest checks.
#include "core/records.h"
#include "media/srv/srv_command.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"
#include "sip/routing/srv_registration.h"

// The registration is named by Call-ID; each user is followed by its
// password. The next request of the registration is challenged again, so
// the phone proves the new password at once.
void soap_set_password(const str& value)
{
    wire_fields f;
    wire_decode(wire_set_password, value, f);
    str key = wire_text(f, SET_PASSWORD_CALL_ID);
    std::vector<str_pair> credentials = wire_pair_list(f, SET_PASSWORD_USER, SET_PASSWORD_PASSWORD);
    auto it = srv_registrations.find(key);
    if (it == srv_registrations.end())
        return;
    it->second.credentials = credentials;
    it->second.reauth_countdown = 0;
}

// The control side releases a phone's profile subscription
// with the provisioning URL.
#include "media/srv/srv_command.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"
#include "sip/routing/load_limits.h"

void subscription_timeout_command(const str& value)
{
    wire_fields f;
    wire_decode(wire_subscription_timeout, value, f);
    send_subscription_timeout(wire_text(f, SUBSCRIPTION_TIMEOUT_KEY), wire_text(f, SUBSCRIPTION_TIMEOUT_URL),
                              wire_true(f, SUBSCRIPTION_TIMEOUT_TO_CONTACT));
}

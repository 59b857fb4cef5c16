/*
 * Posts a name look-up as one command; the values must stand in the table's field order: name,
 * type, key.
 */
#include "calls/messaging/packet_commands.h"

#include "runtime/wire.h"
#include "runtime/wire_schema.h"

void post_dns_request(const str& name, const str& type, const str& key)
{
    wire_post(wire_dns_request, { name, type, key });
}

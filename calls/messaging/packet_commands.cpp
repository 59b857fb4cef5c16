#include "calls/messaging/packet_commands.h"

#include "calls/messaging/command_form.h"
#include "core/records.h"

static const command_field received_sip_packet_fields[] = {
    { 66, FIELD_ALWAYS, "connection tag" },
    { 73, FIELD_ALWAYS, "packet text (empty: the connection closed)" },
    { 134, FIELD_ALWAYS, "remote address: 4 raw bytes, 101 port" },
    { 45, FIELD_ALWAYS, "local address: 4 raw bytes, 101 port" },
    { 145, FIELD_ALWAYS, "transport name" },
};
const command_form received_sip_packet_form =
    command_form_of(38, "post_received_sip_packet", received_sip_packet_fields);

void post_received_sip_packet(const str& tag, const str& text, const socket_address& source,
                              const socket_address& destination, const str& transport)
{
    command_post(received_sip_packet_form,
                 { tag, text, command_address(source), command_address(destination), transport });
}

static const command_field dns_request_fields[] = {
    { 4, FIELD_ALWAYS, "name to look up" },
    { 149, FIELD_NOT_EMPTY, "record type" },
    { 11, FIELD_ALWAYS, "requester's key" },
};
const command_form dns_request_form = command_form_of(23, "post_dns_request", dns_request_fields);

void post_dns_request(const str& name, const str& type, const str& key)
{
    command_post(dns_request_form, { name, type, key });
}

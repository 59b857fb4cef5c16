// The net tests' view of what the sockets hand to the server side: command
// 38 (net/sip_input.h's post_received_sip_packet), read back out of the
// server inbox by the schema's table. While a received_packets object
// lives it is the server inbox's dispatcher; deliver() drains the inbox at
// once and calls the handler with each packet's fields, so a test calls it
// before it looks at what its handler recorded.
#pragma once
#include "core/records.h"
#include "runtime/inbox.h"
#include "runtime/record.h"
#include "runtime/trace_mutex.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"

using received_packet_handler = void (*)(const str& tag, const str& text, const socket_address& source,
                                         const socket_address& destination, const str& transport);

class received_packets {
public:
    explicit received_packets(received_packet_handler handler)
    {
        current() = handler;
        inbox_set_dispatchers(on_entry, nullptr);
    }
    ~received_packets()
    {
        deliver();
        inbox_set_dispatchers(nullptr, nullptr);
        current() = nullptr;
    }
    received_packets(const received_packets&) = delete;
    received_packets& operator=(const received_packets&) = delete;

    void deliver()
    {
        mutex_lock(srv_run_mutex, "received_packets", 1);
        pbxsrv_soap();
        mutex_unlock(srv_run_mutex, "received_packets", 2);
    }

private:
    static received_packet_handler& current()
    {
        static received_packet_handler handler = nullptr;
        return handler;
    }
    static void on_entry(const str& entry)
    {
        str cursor = entry;
        int type = 0;
        str value;
        while (tlv_next(cursor, type, value)) {
            if (type != WIRE_RECEIVED_SIP_PACKET || current() == nullptr)
                continue;
            wire_fields f;
            wire_decode(wire_received_sip_packet, value, f);
            socket_address source, destination;
            wire_read_address(f, RECEIVED_PACKET_REMOTE, source);
            wire_read_address(f, RECEIVED_PACKET_LOCAL, destination);
            current()(wire_text(f, RECEIVED_PACKET_TAG), wire_text(f, RECEIVED_PACKET_TEXT), source, destination,
                      wire_text(f, RECEIVED_PACKET_TRANSPORT));
        }
    }
};

// Helpers of the command handler tests: fresh tables and settings, ports
// allocated at chosen numbers, commands run through the dispatcher, and
// the notes of the stand-ins.
#pragma once
#include <string>
#include <utility>
#include <vector>
#include <gtest/gtest.h>
#include "media/codec/payload_type_map.h"
#include "media/port/call_port.h"
#include "sip/message/name_addr.h"
#include "media/port/call_port_table.h"
#include "media/srv/srv_command.h"
#include "media/srv/srv_services.h"
#include "media/srv/srv_test_util.h"
#include "runtime/log_test_util.h"
#include "sip/transport/transport_test_util.h"

namespace handler_test {

using fields = std::vector<std::pair<int, std::string>>;

inline void run(int code, const fields& f) { dispatch_srv_command(srv_test::command(code, f)); }

// A port in use at number n for the Call-ID.
inline int port_at(int n, const std::string& call_id)
{
    next_port_slot = n;
    int got = allocate_call_port(from_std(call_id), str_from_cstr("local"));
    EXPECT_EQ(got, n);
    prepare_call_port(got, from_std(call_id));
    return got;
}

inline call_port& P(int n) { return call_port_at(n); }

// The port becomes an answered dialog towards a peer on loopback, so that
// the call leg's requests go out (as type-58 messages).
inline void make_dialog(int n, const std::string& peer_port = "5099")
{
    call_port& p = call_port_at(n);
    name_addr_from_text(p.headers.local_party, from_std("<sip:100@127.0.0.1>;tag=local"));
    name_addr_from_text(p.headers.remote_party, from_std("<sip:101@127.0.0.1:" + peer_port + ">;tag=remote"));
    std::vector<name_addr> routes(1);
    name_addr_from_text(routes[0], from_std("<sip:101@127.0.0.1:" + peer_port + ">"));
    p.route.route_set[from_std("remote")] = routes;
    p.dialog.sip_state = 200;
}

// The texts of the SIP messages posted since the last take, in order.
inline std::vector<std::string> take_sent_sip()
{
    std::vector<std::string> out;
    for (const sip_test::posted_message& m : sip_test::take_messages())
        if (m.type == 58 && m.has(73))
            out.push_back(sip_test::form_text(m.form()));
    return out;
}

// The first line of a SIP text.
inline std::string start_line(const std::string& text) { return text.substr(0, text.find("\r\n")); }

struct handler_fixture : ::testing::Test {
    void SetUp() override
    {
        init_codec_names();
        sip_test::reset_all();
        log_capture_all();
    }
    void TearDown() override
    {
        srv_test::reset_ports();
    }
};

} // namespace handler_test

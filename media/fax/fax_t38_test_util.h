// Helpers of the T.38 tests: a fax record on a port of a clean call-port
// table, a virtual clock for its DCS wait, the primary IFP of a packet in
// hex, and T.38 packets and frames built the way a peer sends them.
#pragma once
#include <string>
#include "core/test_util.h"
#include "media/fax/fax_records.h"
#include "media/fax/t30.h"
#include "media/fax/udptl.h"
#include "media/srv/srv_test_util.h"

namespace fax_t38_test {

inline int64_t& virtual_now()
{
    static int64_t now = 1000000000;
    return now;
}
inline int64_t virtual_clock() { return virtual_now(); }

inline std::string hex(const std::string& bytes) { return to_hex(bytes); }

// The primary IFP of a UDPTL packet in hex; "" for an empty packet.
inline std::string primary_ifp(const str& packet)
{
    std::string p = to_std(packet);
    if (p.size() < 3)
        return "";
    size_t length = static_cast<unsigned char>(p[2]);
    return hex(p.substr(3, length));
}

// The number of a UDPTL packet.
inline int packet_number(const str& packet)
{
    std::string p = to_std(packet);
    return p.size() < 2 ? -1 : (static_cast<unsigned char>(p[0]) << 8 | static_cast<unsigned char>(p[1]));
}

inline std::string bytes(std::initializer_list<int> octets)
{
    std::string s;
    for (int o : octets)
        s += static_cast<char>(o);
    return s;
}

// A V.21 IFP carrying a whole HDLC frame as one hdlc-data field followed
// by hdlc-fcs-OK: what t38_receive_ifp hands on as one frame.
inline std::string hdlc_frame_ifp(const std::string& frame)
{
    std::string ifp = bytes({ 0xC0, 0x02, 0x80, static_cast<int>((frame.size() - 1) >> 8),
                              static_cast<int>((frame.size() - 1) & 0xFF) });
    ifp += frame;
    ifp += bytes({ 0x20 });
    return ifp;
}

// A fax record on port 7 of a clean table, stepped on the virtual clock.
class fax_fixture : public ::testing::Test {
protected:
    fax_state f;
    void SetUp() override
    {
        srv_test::reset_ports();
        fax_clock = virtual_clock;
        fax_state_init(f);
        f.port = 7;
        f.local_id = str_from_cstr("123");
    }
    void TearDown() override
    {
        fax_buffers_free(f.receiver);
        fax_clock = clock_now_ns;
    }
    // One step; the primary IFP of the packet it returns.
    std::string step() { return primary_ifp(t38_next_packet(f)); }
    void steps(int n)
    {
        for (int i = 0; i < n; i++)
            t38_next_packet(f);
    }
    // Steps until the state is reached; false after limit steps.
    bool step_until(uint32_t state, int limit = 2000)
    {
        for (int i = 0; i < limit && f.state != state; i++) {
            virtual_now() += 20000000;
            t38_next_packet(f);
        }
        return f.state == state;
    }
    void frame_in(const std::string& frame)
    {
        t38_receive_hdlc(f, from_std(frame), true, false);
    }
};

} // namespace fax_t38_test

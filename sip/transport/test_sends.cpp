// Test builds only (the sanitizer tree compiles this file with
// TELSRVD_TEST_HOOKS): TELSRVD_TEST_SIP_REQUESTS holds "METHOD uri[ user
// password]" items divided by "|", and soon after start the server side
// sends each once, so the end-to-end tests can watch retransmissions,
// challenge answers and client connections. Elsewhere it does nothing.
#include "sip/transport/test_sends.h"

#ifdef TELSRVD_TEST_HOOKS
#include <cstdlib>
#include "core/lists.h"
#include "runtime/clock.h"
#include "runtime/timer.h"
#include "sip/message/sip_message.h"
#include "sip/message/sip_uri.h"
#include "sip/transport/dialog_ids.h"
#include "sip/transport/send_packet.h"

namespace {

timeout start_timer;

void send_test_requests(const str& spec)
{
    for (const str& item : split(spec, '|')) {
        std::vector<str> words = split(item, ' ');
        if (words.size() < 2)
            continue;
        str tag = random_alnum(8);
        str call_id = random_alnum(16);
        name_addr from, to;
        name_addr_from_text(from, str_from_cstr("<sip:test@127.0.0.1>"));
        name_addr_set_tag(from, tag);
        str to_text = str_from_cstr("<");
        append(to_text, words[1]);
        append_char(to_text, '>');
        name_addr_from_text(to, to_text);
        sip_message m;
        make_request(m, words[0], from, to, call_id, str());
        sip_uri_from_text(m.request_uri, words[1]);
        if (words.size() >= 4)
            m.credentials.push_back({ words[2], words[3] });
        register_call_id(call_id, tag, 0);
        send_packet(m);
    }
}

// The first run of the queue means the server threads are up; the
// control side opens its SIP ports about then, so the sends wait 3 s more.
void arm_sends(const str& spec)
{
    callback(start_timer, srv_timer_queue, ms_to_ns(3000),
             callback_argument_str(send_test_requests, spec));
}

} // namespace

void start_test_sends()
{
    const char* spec = getenv("TELSRVD_TEST_SIP_REQUESTS");
    if (spec == nullptr || *spec == 0)
        return;
    callback(start_timer, srv_timer_queue, 0, callback_argument_str(arm_sends, str_from_cstr(spec)));
}
#else
void start_test_sends() {}
#endif

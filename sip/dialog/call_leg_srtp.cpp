// SDES-keyed SRTP of a leg: hands a key to its context only when it changed,
// and forgets every key when the port starts a new dialog. No log line here
// carries a key or salt in any encoding: the logs are readable by domain
// administrators and travel to syslog.
#include "sip/dialog/call_leg_running.h"

#include "core/encoding.h"
#include "core/format.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/rtp/rtp_records.h"
#include "media/rtp/srtp.h"
#include "runtime/log.h"

namespace {

bool in_range(int port) { return port >= 0 && port < CALL_PORT_COUNT; }

void media_log(const call_port& p, int level, const str& line)
{
    if (log_enabled(LOG_MEDIA, level))
        log_add_message_global(LOG_MEDIA, level, p.log_domain, line, empty_str);
    if (p.log_domain > 0 && log_enabled_domain(LOG_MEDIA, level, p.log_domain))
        log_add_message_domain(LOG_MEDIA, level, p.log_domain, line, empty_str);
}

} // namespace

void update_srtp_rx_keys(int port)
{
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    if (equals(p.srtp.srtp_rx_key_logged, p.srtp.srtp_rx_key))
        return;
    p.srtp.srtp_rx_key_logged = p.srtp.srtp_rx_key;
    str line;
    str_format1(line, "Port %d: SRTP rx keys:", format_arg_int(port));
    media_log(p, 7, line);
    // Four zero bytes: the receive context takes whatever SSRC the peer uses.
    srtp_context_set_key(p.srtp.srtp_rx, substr(p.srtp.srtp_rx_key, 0, 16), substr(p.srtp.srtp_rx_key, 16, 14),
                         str_fill_byte(0, 4));
}

void update_srtp_tx_keys(int port)
{
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    if (equals(p.srtp.srtp_tx_key_logged, p.srtp.srtp_tx_key) && equals(p.srtp.srtp_tx_ssrc_logged, p.rtp_tx.tx_ssrc))
        return;
    p.srtp.srtp_tx_key_logged = p.srtp.srtp_tx_key;
    p.srtp.srtp_tx_ssrc_logged = p.rtp_tx.tx_ssrc;
    str line;
    str_format2(line, "Port %d: SRTP tx keys: SSRC %s", format_arg_int(port),
                format_arg_string(hex_encode(p.rtp_tx.tx_ssrc, false)));
    media_log(p, 7, line);
    srtp_context_set_key(p.srtp.srtp_tx, substr(p.srtp.srtp_tx_key, 0, 16), substr(p.srtp.srtp_tx_key, 16, 14),
                         p.rtp_tx.tx_ssrc);
}

void clear_srtp_keys(int port)
{
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    str line;
    str_format1(line, "%d: Clear SRTP", format_arg_int(port));
    media_log(p, 1, line);
    p.srtp.srtp_tx_key = str();
    p.srtp.srtp_rx_key = str();
    srtp_context_reset(p.srtp.srtp_rx);
    srtp_context_reset(p.srtp.srtp_tx);
    p.srtp.crypto_suite = str();
    p.srtp.srtp_rx_key_logged = str();
    p.srtp.srtp_tx_key_logged = str();
    p.srtp.srtp_tx_ssrc_logged = str();
}

// libFuzzer target for the handshake: any bytes, fed in chunks as what a
// peer sent, to a fresh client or server, over TLS or DTLS (the first byte
// chooses), must end in an answer or an alert, never a crash. The server
// has no certificate here, so it stops at the suite choice; the client
// parses every server message. `make fuzz` builds it; run it as
//   build/fuzz/tls_handshake_fuzz -max_total_time=600
#include <cstdint>

#include "core/str.h"
#include "crypto/tls_connection.h"
#include "crypto/tls_handshake.h"
#include "crypto/tls_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 18))
        return 0;
    const bool client = (data[0] & 1) != 0;
    const bool dtls = (data[0] & 2) != 0;
    const int chunk = 1 + data[1] % 64 * 16;
    tls_connection tls;
    tls_connection_init(tls);
    apply_tls_settings(tls, tls_settings_defaults());
    tls_set_verify_flag(tls, false);
    if (dtls)
        dtls_start(tls, client);
    else if (client)
        tls_start_client(tls);
    for (size_t at = 2; at < size; at += size_t(chunk)) {
        const size_t n = size - at < size_t(chunk) ? size - at : size_t(chunk);
        const str bytes = str_from_bytes(data + at, int64_t(n));
        if (dtls) {
            dtls_check_sequence(tls, bytes);
            dtls_retransmit(tls);
        } else {
            tls_receive(tls, bytes);
            tls_send(tls, str());
        }
    }
    tls_connection_destroy(tls);
    return 0;
}

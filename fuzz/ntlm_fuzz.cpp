// libFuzzer target for the NTLM CHALLENGE reader: any bytes, as the base64
// text a server sends, are read without touching memory past the decoded
// message, and an AUTHENTICATE built on top stays well formed. `make fuzz`
// builds it; run it as
//   build/fuzz/ntlm_fuzz -max_total_time=300 -max_len=4096 build/fuzz/ntlm fuzz/corpus/ntlm
// (new inputs go to the first folder; the seeds are CHALLENGE messages with
// and without target information, their first byte the NTLM version)
#include <cstdint>
#include <cstdlib>

#include "core/encoding.h"
#include "core/str.h"
#include "crypto/ntlm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 65536)
        return 0;
    str message = str_from_bytes(data + 1, static_cast<int64_t>(size - 1));
    ntlm_state state;
    ntlm_parse_challenge(state, base64_encode(message, 0), data[0] & 3, 1000);
    if (string_length(state.target_info) > string_length(message) ||
        string_length(state.target_name) > string_length(message))
        abort();
    if (state.parsed == 0)
        return 0;
    str auth = base64_decode(ntlm_authenticate_message(state, str_from_cstr("D\\u"),
                                                       str_from_cstr("pw")));
    // Every buffer of the fixed part points inside the message.
    for (int at = 12; at < 60; at += 8)
        if (read_le32(auth, at + 4) + read_le16(auth, at) > static_cast<uint32_t>(string_length(auth)))
            abort();
    return 0;
}

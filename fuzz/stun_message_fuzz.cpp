// libFuzzer target for the STUN codec: both modes, both checks, and a
// re-encoding that must parse back to the same attributes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "core/str.h"
#include "crypto/stun_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    str bytes = str_from_bytes(data, static_cast<int64_t>(size));
    for (bool cookie : { true, false }) {
        stun_message m;
        stun_message_from_bytes(m, bytes, cookie);
        (void)stun_check_integrity(m, str_from_cstr("VOkJxbRl1RmTxUk/WvJxBt"));
        (void)stun_check_fingerprint(m);
        (void)stun_has_cookie(bytes);
        (void)stun_message_type(bytes);

        // What encode writes, parse reads back, slot for slot. The checks
        // assume the 20-byte header, so only well-sized IDs are re-encoded.
        stun_message out;
        stun_message_copy(out, m);
        if (string_length(out.transaction_id) != (cookie ? 12 : 16))
            continue;
        stun_message_set_key(out, str_from_cstr("key"));
        stun_message_set_fingerprint(out);
        str encoded = stun_message_encode(out);
        stun_message back;
        stun_message_from_bytes(back, encoded, cookie);
        if (!stun_check_integrity(back, str_from_cstr("key")) || !stun_check_fingerprint(back))
            abort();
        for (int slot : { 0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 24 })
            if (string_length(out.attributes[slot]) <= 0xFFFF &&
                !equals(back.attributes[slot], out.attributes[slot]))
                abort();
    }
    return 0;
}

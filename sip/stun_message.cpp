// Life of the STUN message record.
#include "sip/stun_message.h"

void stun_message_copy(stun_message& dst, const stun_message& src)
{
    if (&dst == &src)
        return;
    dst.bytes = src.bytes;
    dst.key = src.key;
    dst.fingerprint = src.fingerprint;
    dst.type = src.type;
    dst.transaction_id = src.transaction_id;
    dst.cookie = src.cookie;
    for (int i = 0; i < STUN_ATTRIBUTE_SLOTS; i++)
        dst.attributes[i] = src.attributes[i];
}

void stun_message_destroy(stun_message& m)
{
    for (int i = STUN_ATTRIBUTE_SLOTS - 1; i >= 0; i--)
        cleanup(m.attributes[i]);
    cleanup(m.transaction_id);
    cleanup(m.key);
    cleanup(m.bytes);
}

// Life of the elliptic-curve key record.
#include "crypto/p256.h"

void key_pair_init(key_pair& k)
{
    bigint_init(k.ephemeral_scalar);
    p256_point_clear(k.ephemeral_point);
    bigint_init(k.signing_scalar);
    p256_point_clear(k.second_point);
    p256_curve_init(k.curve);
}

key_pair& key_pair_assign(key_pair& dst, const key_pair& src)
{
    bigint_assign(dst.ephemeral_scalar, src.ephemeral_scalar);
    dst.ephemeral_point = src.ephemeral_point;
    bigint_assign(dst.signing_scalar, src.signing_scalar);
    dst.second_point = src.second_point;
    p256_curve_copy(dst.curve, src.curve);
    return dst;
}

void key_pair_copy(key_pair& dst, const key_pair& src)
{
    key_pair_assign(dst, src);
}

void key_pair_destroy(key_pair& k)
{
    p256_curve_destroy(k.curve);
    bigint_destroy(k.signing_scalar);
    bigint_destroy(k.ephemeral_scalar);
}

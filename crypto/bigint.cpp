// Life of a big integer: value semantics over a shared str.
#include "crypto/bigint.h"

void bigint_init(bigint& v)
{
    v.sign = 0;
    str_clear(v.magnitude);
}

bigint& bigint_assign(bigint& dst, const bigint& src)
{
    dst.sign = src.sign;
    dst.magnitude = src.magnitude;
    return dst;
}

void bigint_copy(bigint& dst, const bigint& src)
{
    bigint_assign(dst, src);
}

void bigint_destroy(bigint& v)
{
    cleanup(v.magnitude);
    v.sign = 0;
}

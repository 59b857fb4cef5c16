// Life of the RSA key record.
#include "crypto/rsa.h"

// Applies one bigint call to each of the nine members in turn. The record declares no constructor
// or destructor of its own, so callers run rsa_key_init first and private_key_destroy last.
void rsa_key_init(rsa_key& key)
{
    bigint_init(key.e);
    bigint_init(key.d);
    bigint_init(key.n);
    bigint_init(key.p);
    bigint_init(key.q);
    bigint_init(key.dq);
    bigint_init(key.dp);
    bigint_init(key.cp);
    bigint_init(key.cq);
}

rsa_key& rsa_key_assign(rsa_key& dst, const rsa_key& src)
{
    // A member added to the record needs its line here, in rsa_key_init and in
    // private_key_destroy.
    bigint_assign(dst.e, src.e);
    bigint_assign(dst.d, src.d);
    bigint_assign(dst.n, src.n);
    bigint_assign(dst.p, src.p);
    bigint_assign(dst.q, src.q);
    bigint_assign(dst.dq, src.dq);
    bigint_assign(dst.dp, src.dp);
    bigint_assign(dst.cp, src.cp);
    bigint_assign(dst.cq, src.cq);
    return dst;
}

void rsa_key_copy(rsa_key& dst, const rsa_key& src)
{
    rsa_key_assign(dst, src);
}

void private_key_destroy(rsa_key& key)
{
    bigint_destroy(key.cq);
    bigint_destroy(key.cp);
    bigint_destroy(key.dp);
    bigint_destroy(key.dq);
    bigint_destroy(key.q);
    bigint_destroy(key.p);
    bigint_destroy(key.n);
    bigint_destroy(key.d);
    bigint_destroy(key.e);
}

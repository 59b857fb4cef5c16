// The certificate record's members: plain field-by-field copies that share
// text blocks, never a deep copy of key bytes.
#include "core/certificate.h"

// Empties, copies and releases a certificate record one member at a time. The member list is
// written out in init, in assign and in destroy, so a new field must be added to all three by
// hand; the compiler reports no omission. certificate_copy goes through certificate_entry_assign,
// which keeps the list for copying in one place.
void certificate_init(certificate& c)
{
    c.chain.clear();
    str_clear(c.serial);
    str_clear(c.issuer);
    str_clear(c.subject);
    str_clear(c.extensions);
    c.names.clear();
    str_clear(c.modulus);
    str_clear(c.exponent);
    str_clear(c.not_before);
    str_clear(c.not_after);
    str_clear(c.key_algorithm);
    str_clear(c.curve);
    str_clear(c.ec_point);
    str_clear(c.private_key);
    str_clear(c.ec_private);
    str_clear(c.rsa_n);
    str_clear(c.rsa_e);
    str_clear(c.rsa_d);
    str_clear(c.rsa_p);
    str_clear(c.rsa_q);
}

certificate& certificate_entry_assign(certificate& dst, const certificate& src)
{
    // Assigning a record to itself ends here, before any field would be assigned from itself.
    if (&dst == &src)
        return dst;
    dst.chain = src.chain;
    dst.serial = src.serial;
    dst.issuer = src.issuer;
    dst.subject = src.subject;
    dst.extensions = src.extensions;
    dst.names = src.names;
    dst.modulus = src.modulus;
    dst.exponent = src.exponent;
    dst.not_before = src.not_before;
    dst.not_after = src.not_after;
    dst.key_algorithm = src.key_algorithm;
    dst.curve = src.curve;
    dst.ec_point = src.ec_point;
    dst.private_key = src.private_key;
    dst.ec_private = src.ec_private;
    dst.rsa_n = src.rsa_n;
    dst.rsa_e = src.rsa_e;
    dst.rsa_d = src.rsa_d;
    dst.rsa_p = src.rsa_p;
    dst.rsa_q = src.rsa_q;
    return dst;
}

void certificate_copy(certificate& dst, const certificate& src)
{
    certificate_entry_assign(dst, src);
}

void certificate_destroy(certificate& c)
{
    cleanup(c.rsa_q);
    cleanup(c.rsa_p);
    cleanup(c.rsa_d);
    cleanup(c.rsa_e);
    cleanup(c.rsa_n);
    cleanup(c.ec_private);
    cleanup(c.private_key);
    cleanup(c.ec_point);
    cleanup(c.curve);
    cleanup(c.key_algorithm);
    cleanup(c.not_after);
    cleanup(c.not_before);
    cleanup(c.exponent);
    cleanup(c.modulus);
    // Swapping with an empty temporary gives up the vector's storage as well as its elements;
    // clear(), as used in init, usually keeps the capacity.
    std::vector<str>().swap(c.names);
    cleanup(c.extensions);
    cleanup(c.subject);
    cleanup(c.issuer);
    cleanup(c.serial);
    std::vector<str>().swap(c.chain);
}

str certificate_subject_text(const certificate& c)
{
    return c.subject;
}

std::vector<str> certificate_name_list_copy(const certificate& c) { return c.names; }

// Front() needs at least one element, hence the test for an empty list first.
str str_or_empty(const std::vector<str>& list)
{
    return list.empty() ? empty_str : list.front();
}

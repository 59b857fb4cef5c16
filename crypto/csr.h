// PKCS #10 certificate signing requests (RFC 2986) for the ACME script, and
// the DER element writer they are built with.
#pragma once
#include <cstdint>
#include <map>
#include <vector>
#include "core/str.h"

struct certificate;

// One DER element: tag, definite length (short form, or 0x81..0x83 with
// one to three length bytes), content.
str der_encode(uint8_t tag, const str& content);
// The map's value for key (exact case), else fallback.
str lookup_or_default(const std::map<str, str>& fields, const str& key, const str& fallback);
// The DER request for the RSA key of record (its rsa_* parts), signed with
// SHA-256. names[0] is the common name; every name goes into the subject
// alternative names in order. fields may override "C", "ST", "L", "O" and
// "emailAddress"; other keys are ignored. Empty for an empty name list;
// a record without an RSA key gives whatever the RSA operations make of
// empty values.
str make_certificate_request(const certificate& record, const std::vector<str>& names,
                             const std::map<str, str>& fields);

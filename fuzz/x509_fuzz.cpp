// libFuzzer target for the DER reader, the X.509 parser and PEM reading.
// Build it with clang, -fsanitize=fuzzer,address, against the core,
// runtime, formats and crypto sources compiled with
// -fsanitize=fuzzer-no-link,address (core/pool.cpp with
// TELSRVD_POOL_MALLOC=1, so that every block is its own allocation).
// Besides memory safety it checks that nothing parsed is longer than the
// input it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/certificate.h"
#include "core/records.h"
#include "core/str.h"
#include "crypto/pem.h"
#include "crypto/x509.h"

static void check_within(const str& part, int limit)
{
    if (string_length(part) > limit)
        abort();
}

static void parse_der(const str& der)
{
    const int n = string_length(der);
    x509_certificate x = x509_parse(der);
    check_within(x.signed_part, n);
    check_within(x.subject, n);
    check_within(x.ec_point, n);
    if (x.names.size() > static_cast<size_t>(n))
        abort();
    for (const str& name : x.names)
        check_within(name, n);
    check_within(x509_name_text(x.subject), n);
    check_within(x509_name_text(der), n);
    check_within(x509_common_name(x.issuer), n);
    (void)asn1_time_to_ms(x.not_before);
    (void)asn1_time_to_ms(der);

    certificate key;
    key.private_key = der;
    parse_private_key(key);
    check_within(key.rsa_n, n);
    check_within(key.ec_private, n);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    str input = str_from_bytes(data, static_cast<int64_t>(size));
    parse_der(input);

    // The same bytes as PEM text: a certificate text and, after the first
    // NUL byte, a key text.
    int cut = find_char(input, 0);
    str cert_text = cut < 0 ? input : substr(input, 0, cut);
    str key_text = cut < 0 ? str() : substr_from(input, cut + 1);
    certificate c;
    (void)read_pem_key_and_cert(c, str_from_cstr("default"), cert_text, key_text);
    for (const str& der : c.chain)
        parse_der(der);
    std::vector<str> blocks = pem_blocks(input, "BEGIN CERTIFICATE", "END CERTIFICATE");
    if (blocks.size() > size)
        abort();
    return 0;
}

// Certificate and address natives of system: certificate requests, key
// parts, the certificate store (test, validity, delete, import) and the
// addresses the exchange is reached at. No state of their own.
#include <cstdlib>
#include <ctime>

#include "calls/script_services.h"
#include "config/accounts.h"
#include "core/certificate.h"
#include "core/ip_address.h"
#include "crypto/cert_store.h"
#include "crypto/csr.h"
#include "crypto/pem.h"
#include "crypto/x509.h"
#include "net/interfaces.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "script/natives.h"
#include "script/values.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

// Lets scripts create certificate requests, take keys apart, manage stored certificates and ask
// for addresses. The natives read their arguments from the engine's stack, work on a certificate
// record or the store, and push plain values or buffers. generateCsr and parseKey both go through
// read_key, which ignores the parser's verdict, so a bad key shows as empty parts; the caller owns
// the record and must pass it to certificate_destroy. importCertificate checks the PEM texts
// first, then writes the table row and last adds the certificate to the store, which the other
// certificate natives query.
static certificate read_key(const str& key_text)
{
    certificate record;
    certificate_init(record);
    read_pem_key_and_cert(record, str(), str(), key_text);
    return record;
}

// The operator's details in a request subject are the deployment's own
// (empty when it sets none).
static const struct {
    // Key in the subject map; a script property of the same name overwrites the default stored
    // under it.
    const char* field;
    // Read with getenv on each request, so the value in force is the one at the time of the call.
    const char* variable;
} csr_defaults[] = {
    { "C", "TELSRVD_CSR_COUNTRY" }, { "ST", "TELSRVD_CSR_STATE" }, { "L", "TELSRVD_CSR_LOCALITY" },
    { "O", "TELSRVD_CSR_ORGANIZATION" }, { "emailAddress", "TELSRVD_CSR_EMAIL" },
};

// Takes the names, an object of subject fields and the key text. Gives the request as a buffer,
// which is empty when there are no names or the key has no RSA modulus; a second argument that is
// no object throws a TypeError.
duk_ret_t js_natives::generateCsr(duk_context* ctx)
{
    std::vector<str> names;
    // A single string counts as a list of one. Any other type leaves the list empty and ends in
    // the empty buffer below.
    if (duk_is_array(ctx, 0)) {
        duk_size_t count = duk_get_length(ctx, 0);
        for (duk_size_t i = 0; i < count; i++) {
            duk_get_prop_index(ctx, 0, static_cast<duk_uarridx_t>(i));
            names.push_back(js_get_string(ctx, -1));
            duk_pop(ctx);
        }
    } else if (duk_is_string(ctx, 0)) {
        names.push_back(js_get_string(ctx, 0));
    }
    // Checked before the list of names is tested, so generateCsr([], 'x', key) throws instead of
    // giving an empty buffer.
    duk_require_object(ctx, 1);
    std::map<str, str> fields;
    // The defaults go in first so that the script's fields can overwrite them. An unset variable
    // still creates its key, with an empty value.
    for (const auto& d : csr_defaults) {
        const char* value = getenv(d.variable);
        fields[str_from_cstr(d.field)] = str_from_cstr(value != nullptr ? value : "");
    }
    duk_enum(ctx, 1, DUK_ENUM_OWN_PROPERTIES_ONLY);
    // duk_next pushes key and value, hence -2 and -1, and both must go before the next step. At
    // the end it pushes nothing, so one pop after the loop removes the enumerator.
    while (duk_next(ctx, -1, 1)) {
        fields[js_get_string(ctx, -2)] = js_get_string(ctx, -1); // present, even empty, wins
        duk_pop_2(ctx);
    }
    duk_pop(ctx);
    if (names.empty()) {
        js_push_new_buffer(ctx, 0);
        return 1;
    }
    certificate record = read_key(js_get_string_or_buffer(ctx, 2));
    str request;
    if (!string_is_empty(record.rsa_n))
        request = make_certificate_request(record, names, fields);
    certificate_destroy(record);
    js_push_buffer(ctx, request);
    return 1;
}

// Gives an object with the raw bytes of the RSA parts. Text without a usable key raises no error;
// its n and e come out as empty buffers, so a script has to check their length.
duk_ret_t js_natives::parseKey(duk_context* ctx)
{
    certificate record = read_key(js_get_string_or_buffer(ctx, 0));
    duk_push_object(ctx);
    js_push_buffer(ctx, private_key_e(record));
    duk_put_prop_string(ctx, -2, "e");
    js_push_buffer(ctx, private_key_d(record));
    duk_put_prop_string(ctx, -2, "d");
    js_push_buffer(ctx, private_key_p(record));
    duk_put_prop_string(ctx, -2, "p");
    js_push_buffer(ctx, private_key_q(record));
    duk_put_prop_string(ctx, -2, "q");
    js_push_buffer(ctx, private_key_n(record));
    duk_put_prop_string(ctx, -2, "n");
    certificate_destroy(record);
    return 1;
}

duk_ret_t js_natives::defaultCertificate(duk_context* ctx)
{
    duk_push_boolean(ctx, default_certificate_in_use());
    return 1;
}

// Takes type before name, the reverse of certificateValidity.
duk_ret_t js_natives::hasCertificate(duk_context* ctx)
{
    duk_push_boolean(ctx, certificate_exists(js_get_string(ctx, 0), js_get_string(ctx, 1)));
    return 1;
}

// Acts on the store alone: the row that importCertificate wrote to the certificates table is still
// there afterwards.
duk_ret_t js_natives::deleteCertificate(duk_context* ctx)
{
    delete_certificate(js_get_string(ctx, 0), js_get_string(ctx, 1));
    return 0;
}

// The end of validity as stored: UTCTime "YYMMDDhhmmssZ" (RFC 5280 4.1.2.5.1:
// years 50..99 are 19xx) or GeneralizedTime "YYYYMMDDhhmmssZ".
static int64_t validity_end(const str& text)
{
    int length = string_length(text);
    // Counts the digits before the closing letter: 12 with a two-digit year, 14 with a four-digit
    // one. Any other length gives 0, which certificateValidity treats as long expired.
    int digits = length == 13 ? 12 : length == 15 ? 14 : 0;
    if (digits == 0)
        return 0;
    int v[7] = {};
    const char* p = str_peek(text);
    for (int i = 0; i < digits; i++)
        if (p[i] < '0' || p[i] > '9')
            return 0;
    int at = 0;
    int year = digits == 12 ? (p[0] - '0') * 10 + (p[1] - '0') : 0;
    if (digits == 12) {
        // 49 becomes 2049 and 50 becomes 1950.
        year += year < 50 ? 2000 : 1900;
        at = 2;
    } else {
        year = (p[0] - '0') * 1000 + (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
        at = 4;
    }
    // Fills v[1] to v[5] with month, day, hour, minute and second. For "991231235958Z" the year is
    // 1999 and at starts at 2, giving 12, 31, 23, 59 and 58.
    for (int k = 1; k <= 5; k++, at += 2)
        v[k] = (p[at] - '0') * 10 + (p[at + 1] - '0');
    struct tm t = {};
    // struct tm counts years from 1900 and months from 0, so 1999 is stored as 99 and December as
    // 11.
    t.tm_year = year - 1900;
    t.tm_mon = v[1] - 1;
    t.tm_mday = v[2];
    t.tm_hour = v[3];
    t.tm_min = v[4];
    t.tm_sec = v[5];
    // timegm reads the fields as UTC; mktime would shift the result by the host's time zone.
    return static_cast<int64_t>(timegm(&t));
}

// Gives the seconds until the certificate ends, or 0 when it is unknown, has expired or carries an
// end date that can't be read. The type may be left out and then means "domain".
duk_ret_t js_natives::certificateValidity(duk_context* ctx)
{
    str name = js_get_string(ctx, 0);
    str type = js_get_string(ctx, 1);
    if (string_is_empty(type))
        type = str_from_cstr("domain");
    int64_t left = 0;
    if (certificate_exists(type, name)) {
        certificate record = certificate_for_domain(type, name, false);
        int64_t end = validity_end(record.not_after);
        // The clock value is divided by 1000 to compare with the whole seconds from validity_end.
        int64_t now = static_cast<int64_t>(time_now() / 1000);
        left = end > now ? end - now : 0;
        certificate_destroy(record);
    }
    duk_push_number(ctx, static_cast<double>(left));
    return 1;
}

// Takes chain, key and type. A key that doesn't belong to the chain gives false and stores
// nothing.
duk_ret_t js_natives::importCertificate(duk_context* ctx)
{
    str chain = js_get_string(ctx, 0);
    str key = js_get_string(ctx, 1);
    str type = js_get_string(ctx, 2);
    certificate record;
    certificate_init(record);
    bool ok = read_pem_key_and_cert(record, str(), chain, key) && !string_is_empty(record.private_key) &&
              !record.chain.empty();
    str subject = ok ? x509_name_text(record.subject) : str();
    // The record served for the checks and the subject text only; what gets stored below are the
    // PEM texts as the script passed them.
    certificate_destroy(record);
    if (ok && !string_is_empty(subject)) {
        // The key goes to disk only enciphered.
        if (!is_encrypted(certificates, certificates_private.name)) {
            js_log_line(1, str_from_cstr("Certificate key column is not encrypted, certificate not stored"));
            // Leaves before the row and the store are touched, so a refused import changes
            // neither.
            duk_push_false(ctx);
            return 1;
        }
        // Subject and type together identify a row. Importing the same pair again finds its row
        // and overwrites key and chain, so renewal adds no second row; 0 means there is none yet.
        int row = find_row2(certificates, certificates_subject.name, subject, certificates_type.name, type);
        if (row == 0) {
            row = create_row(certificates, true);
            set(certificates, row, certificates_subject, subject, false, true);
        }
        set(certificates, row, certificates_private, key, false, true);
        set(certificates, row, certificates_public, chain, false, true);
        set(certificates, row, certificates_type, type, false, true);
        write_row(certificates, row, true);
        // Makes the certificate available to hasCertificate at once. The returned record belongs
        // to this function and is destroyed unused.
        certificate added = add_certificate(type, subject, chain, key);
        certificate_destroy(added);
    }
    duk_push_boolean(ctx, ok);
    return 1;
}

// Gives the local address used towards the given peer, or an empty string when the text is no
// address or no local one is found. IPv6 results come in brackets, such as [::1].
duk_ret_t js_natives::getIP(duk_context* ctx)
{
    str raw = parse_ip_address(js_get_string(ctx, 0));
    str local = string_is_empty(raw) ? str() : get_ip_adr(raw);
    js_push_str(ctx, string_is_empty(local) ? str() : format_ip_address(local, true));
    return 1;
}

duk_ret_t js_natives::httpRepresentation(duk_context* ctx)
{
    // A number is taken as the domain's id as it stands; anything else is looked up as a name.
    int domain = duk_is_number(ctx, 0) ? duk_get_int(ctx, 0) : find_domain(js_get_string(ctx, 0));
    str scheme, address, port;
    // The hook is optional. Without it, or when it fills in nothing, the object still has all
    // three properties, as empty strings.
    if (script_service_hooks.domain_web_address != nullptr)
        script_service_hooks.domain_web_address(domain, scheme, address, port);
    duk_push_object(ctx);
    js_put_prop_string(ctx, -1, "scheme", scheme);
    js_put_prop_string(ctx, -1, "address", address);
    js_put_prop_string(ctx, -1, "port", port);
    return 1;
}

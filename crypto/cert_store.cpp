// The certificate store, the built-in defaults read from this
// installation's files, and the CA-name table of the "certs" folder.
//
// Keys: "default" alone for the section "default"; otherwise "section name"
// with the name lower-cased, e.g. "domain *.example.org". "default_dsa" is
// stored by init_certificate_store only; a caller's section "default_dsa"
// forms "default_dsa <name>", so that entry can be neither replaced nor
// removed.
#include "crypto/cert_store.h"

#include <cstdint>
#include <map>
#include <vector>

#include "core/certificate.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/format.h"
#include "crypto/pem.h"
#include "crypto/x509.h"
#include "runtime/log.h"

const char* default_certificate_path = "tls/default.pem";
const char* default_key_path = "tls/default.key";
const char* default_chain_path = "tls/root-ca.pem";
const char* default_ec_certificate_path = "tls/default-ec.pem";
const char* default_ec_key_path = "tls/default-ec.key";
const char* ca_folder_path = "certs";

namespace {

// The built-in pair as read from its files, and the record made of it.
struct builtin_pair {
    str cert_text;
    str key_text;
    certificate record;
};

// Never destroyed: other units' exit code may still look a certificate up.
struct store_state {
    std::map<str, certificate> entries;
    builtin_pair rsa;
    builtin_pair ec;
    std::map<str, str> intermediates; // lower-cased name text -> DER
    std::map<str, str> ca_names;      // CA common name -> issuer DER name
};

store_state& state()
{
    static store_state& s = *new store_state();
    return s;
}

} // namespace

static const str& default_key()
{
    static const str key = str_from_cstr("default");
    return key;
}

static void log_line(int category, int level, const str& line)
{
    log_add_message_global(category, level, 0, line, empty_str);
}

// --- keys and look-ups -------------------------------------------------------

str certificate_key(const str& section, const str& name)
{
    if (equals_cstr(section, "default"))
        return default_key();
    str key = section;
    append(key, space_str);
    append(key, to_lower(name));
    return key;
}

static bool has_key(const str& key)
{
    return state().entries.count(key) != 0;
}

str find_certificate_entry(const str& section, const str& name)
{
    str key = certificate_key(section, name);
    if (has_key(key))
        return key;
    if (string_is_empty(name))
        return str();
    // Up the labels: a.b.example.com tries *.b.example.com, *.example.com
    // and *.com. The rest always keeps at least one label.
    str rest = name;
    for (;;) {
        int dot = find_char(rest, '.');
        if (dot < 0)
            return str();
        rest = substr_from(rest, dot + 1);
        str wildcard = str_from_cstr("*.");
        append(wildcard, rest);
        key = certificate_key(section, wildcard);
        if (has_key(key))
            return key;
    }
}

bool certificate_exists(const str& section, const str& name)
{
    return !string_is_empty(find_certificate_entry(section, name));
}

certificate certificate_for_domain(const str& section, const str& name, bool want_ec)
{
    store_state& s = state();
    if (want_ec)
        return s.ec.record;
    auto found = s.entries.find(find_certificate_entry(section, name));
    if (found != s.entries.end())
        return found->second;
    // Only presented certificates fall back: a trusted issuer must match.
    if (equals_cstr(section, "domain")) {
        auto it = s.entries.find(default_key());
        if (it != s.entries.end())
            return it->second;
    }
    return certificate();
}

int certificate_store_size()
{
    return static_cast<int>(state().entries.size());
}

// --- adding and removing -----------------------------------------------------

// Whether the leaf read into the record gave a public key: a text without a
// certificate block, or with one that is not a certificate, gives none.
static bool has_public_key(const certificate& record)
{
    return !record.chain.empty() &&
           (!string_is_empty(record.modulus) || !string_is_empty(record.ec_point));
}

// Reads the texts without a chain check (any section but "server" and
// "client" skips it).
static bool read_texts(certificate& record, const char* section, const str& cert_text,
                       const str& key_text)
{
    certificate_init(record);
    bool ok = read_pem_key_and_cert(record, str_from_cstr(section), cert_text, key_text);
    if (ok && has_public_key(record))
        return true;
    certificate_init(record);
    return false;
}

certificate add_certificate(const str& section, const str& name, const str& cert_text,
                            const str& key_text)
{
    certificate record;
    // A readable key with an empty or garbled certificate text passes the
    // PEM reader; storing such a record would make certificate_exists
    // claim a certificate that TLS cannot present.
    if (!read_texts(record, "default", cert_text, key_text))
        return certificate();
    state().entries[certificate_key(section, name)] = record;
    return record;
}

// The built-in default back as "default"; nothing when this installation
// has none.
static void restore_default()
{
    store_state& s = state();
    certificate record;
    if (read_texts(record, "domain", s.rsa.cert_text, s.rsa.key_text))
        s.entries[default_key()] = record;
}

void delete_certificate(const str& section, const str& name)
{
    str key = certificate_key(section, name);
    state().entries.erase(key);
    if (equals(key, default_key()))
        restore_default();
}

bool default_certificate_in_use()
{
    store_state& s = state();
    auto it = s.entries.find(default_key());
    if (it == s.entries.end())
        return false;
    return equals(it->second.issuer, s.rsa.record.issuer) &&
           equals(it->second.subject, s.rsa.record.subject);
}

str find_intermediate_certificate(const str& name)
{
    store_state& s = state();
    auto it = s.intermediates.find(name);
    return it == s.intermediates.end() ? str() : it->second;
}

str ca_name_issuer(const str& common_name)
{
    store_state& s = state();
    auto it = s.ca_names.find(common_name);
    return it == s.ca_names.end() ? str() : it->second;
}

str certificate_rsa_modulus(const certificate& c)
{
    return c.modulus;
}

str certificate_rsa_exponent(const certificate& c)
{
    return c.exponent;
}

str certificate_ec_point(const certificate& c)
{
    return c.ec_point;
}

str certificate_curve(const certificate& c)
{
    return c.curve;
}

// --- the built-in defaults ---------------------------------------------------

static void log_missing_default(const char* path, const char* what)
{
    if (!log_enabled(LOG_TLS, 2))
        return;
    str line;
    str_format2(line, "Certificate: Cannot read %s, no %s certificate",
                format_arg_cstr(path), format_arg_cstr(what));
    log_line(LOG_TLS, 2, line);
}

// Reads one pair's files into pair; false (logged once, here) when a file
// is missing or the texts give no certificate with a matching key.
static bool read_builtin_pair(builtin_pair& pair, const char* cert_path, const char* key_path,
                              const char* chain_path, const char* what)
{
    pair.cert_text = str();
    pair.key_text = str();
    certificate_init(pair.record);
    str cert_text = read_file(str_from_cstr(cert_path), true);
    if (string_is_empty(cert_text)) {
        log_missing_default(cert_path, what);
        return false;
    }
    str key_text = read_file(str_from_cstr(key_path), true);
    if (string_is_empty(key_text)) {
        log_missing_default(key_path, what);
        return false;
    }
    // The installation script writes the leaf alone; clients that do not
    // know the installation's root CA still want to see it in the chain.
    if (chain_path != nullptr &&
        pem_blocks(cert_text, "BEGIN CERTIFICATE", "END CERTIFICATE").size() == 1) {
        str chain_text = read_file(str_from_cstr(chain_path), true);
        if (!string_is_empty(chain_text)) {
            append(cert_text, newline_str);
            append(cert_text, chain_text);
        }
    }
    if (!read_texts(pair.record, "domain", cert_text, key_text)) {
        log_missing_default(cert_path, what);
        return false;
    }
    pair.cert_text = cert_text;
    pair.key_text = key_text;
    return true;
}

void init_certificate_store()
{
    store_state& s = state();
    static const str ec_key = str_from_cstr("default_dsa");
    s.entries.erase(default_key());
    s.entries.erase(ec_key);
    if (read_builtin_pair(s.rsa, default_certificate_path, default_key_path, default_chain_path,
                          "default"))
        s.entries[default_key()] = s.rsa.record;
    if (read_builtin_pair(s.ec, default_ec_certificate_path, default_ec_key_path, nullptr,
                          "DTLS"))
        s.entries[ec_key] = s.ec.record;
    // The intermediate of a public authority that some servers leave out
    // of their chain is not shipped: no certificate text is compiled in.
    s.intermediates.clear();
}

void load_default_certificates()
{
    init_certificate_store();
}

// --- DER walking for the CA folder -------------------------------------------

static void log_der_error(const str& line)
{
    log_line(LOG_WEBSERVER, 4, line);
}

bool der_read_bounded(str& input, int& tag, str& content)
{
    static const char cannot_read[] = "Certificate: Cannot read certificate";
    tag = 0;
    content = str();
    const int n = string_length(input);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(input));
    if (n < 2) {
        if (log_enabled(LOG_WEBSERVER, 4))
            log_der_error(str_from_cstr(cannot_read));
        input = str();
        return false;
    }
    int header = 2;
    int64_t length = p[1];
    if ((p[1] & 0x80) != 0) {
        const int count = p[1] & 0x7F;
        // More length bytes than the input holds, or a length past what a
        // str can hold, cannot be a certificate.
        if (count > 4 || 2 + count > n) {
            if (log_enabled(LOG_WEBSERVER, 4))
                log_der_error(str_from_cstr(cannot_read));
            input = str();
            return false;
        }
        length = 0;
        for (int i = 0; i < count; i++)
            length = (length << 8) | p[2 + i];
        header += count;
    }
    if (n - header < length) {
        if (log_enabled(LOG_WEBSERVER, 4)) {
            str line;
            str_format1(line, "Certificate: Cannot read %d bytes of certificate",
                        format_arg_long_as_int(length));
            log_der_error(line);
        }
        input = str();
        return false;
    }
    tag = p[0];
    content = substr(input, header, static_cast<int>(length));
    input = substr_from(input, header + static_cast<int>(length));
    return true;
}

str der_encode_wide(int tag, const str& content)
{
    const int length = string_length(content);
    uint8_t header[6];
    int h = 0;
    header[h++] = static_cast<uint8_t>(tag);
    if (length < 128) {
        header[h++] = static_cast<uint8_t>(length);
    } else if (length <= 0xFFFF) {
        header[h++] = 0x82;
        header[h++] = static_cast<uint8_t>(length >> 8);
        header[h++] = static_cast<uint8_t>(length);
    } else if (length <= 0xFFFFFF) {
        header[h++] = 0x83;
        header[h++] = static_cast<uint8_t>(length >> 16);
        header[h++] = static_cast<uint8_t>(length >> 8);
        header[h++] = static_cast<uint8_t>(length);
    } else {
        header[h++] = 0x84;
        header[h++] = static_cast<uint8_t>(length >> 24);
        header[h++] = static_cast<uint8_t>(length >> 16);
        header[h++] = static_cast<uint8_t>(length >> 8);
        header[h++] = static_cast<uint8_t>(length);
    }
    str out = str_from_bytes(header, h);
    append(out, content);
    return out;
}

// The PrintableString common name of a Name's content; empty when the
// common name has another string type or there is none.
static str printable_common_name(const str& name)
{
    static const uint8_t common_name_oid[] = { 0x55, 0x04, 0x03 }; // 2.5.4.3
    str common_name;
    str sets = name;
    while (!string_is_empty(sets)) {
        int tag;
        str set;
        if (!der_read_bounded(sets, tag, set))
            break;
        if (tag != DER_SET)
            continue;
        while (!string_is_empty(set)) {
            str attribute;
            if (!der_read_bounded(set, tag, attribute))
                break;
            if (tag != DER_SEQUENCE)
                continue;
            str printable, oid;
            while (!string_is_empty(attribute)) {
                str value;
                if (!der_read_bounded(attribute, tag, value))
                    break;
                if (tag == DER_PRINTABLE_STRING)
                    printable = value;
                else if (tag == DER_OBJECT_IDENTIFIER)
                    oid = value;
            }
            if (equals_bytes(oid, common_name_oid, sizeof common_name_oid))
                common_name = printable;
        }
    }
    return common_name;
}

// The issuer DER name and its common name of one certificate's content;
// false when its TBSCertificate has no Name in the issuer's place.
static bool certificate_issuer(const str& certificate_content, str& issuer_der,
                               str& common_name)
{
    str elements = certificate_content;
    str tbs;
    bool found = false;
    while (!found && !string_is_empty(elements)) {
        int tag;
        if (!der_read_bounded(elements, tag, tbs))
            break;
        found = tag == DER_SEQUENCE;
    }
    if (!found)
        return false;
    // Version [0], serial, signature algorithm, then the issuer. Version 1
    // certificates (old roots among them) leave the version out, and the
    // issuer comes third.
    for (int index = 1; !string_is_empty(tbs); index++) {
        int tag;
        str element;
        if (!der_read_bounded(tbs, tag, element))
            return false;
        if (index == 1 && tag != DER_CONTEXT_0)
            index++;
        if (index < 4)
            continue;
        if (tag != DER_SEQUENCE)
            return false;
        issuer_der = der_encode_wide(DER_SEQUENCE, element);
        common_name = printable_common_name(element);
        return true;
    }
    return false;
}

// The DER of every CERTIFICATE block of a file, joined. Each block is
// decoded on its own: base64 padding ends a block, so decoding the joined
// text would lose every block after a padded one.
static str certificate_bytes_of_file(const str& text)
{
    str der;
    str collected;
    bool collecting = false;
    str rest = text;
    while (!string_is_empty(rest)) {
        int end = find_char(rest, '\n');
        str line = end < 0 ? rest : str_left(rest, end);
        rest = end < 0 ? str() : substr_from(rest, end + 1);
        if (str_left(line, 4) == str_from_cstr("----")) {
            // A file saved with CR LF line ends keeps the CR on the marker.
            str marker = trim_char(trim_right_set(line, blank_chars), '-');
            str first = to_upper(word_by_set(marker, 0, space_str));
            str second = to_upper(word_by_set(marker, 1, space_str));
            if (!equals_cstr(second, "CERTIFICATE"))
                continue;
            bool begin = equals_cstr(first, "BEGIN");
            if (collecting && !begin)
                append(der, base64_decode(collected));
            if (begin != collecting)
                str_clear(collected);
            collecting = begin;
            continue;
        }
        if (collecting)
            append(collected, line);
    }
    // A file cut off inside a block still gives what it holds.
    if (collecting)
        append(der, base64_decode(collected));
    return der;
}

static void read_ca_file(const str& path)
{
    str text = read_file(path, true);
    if (string_is_empty(text))
        return;
    str der = certificate_bytes_of_file(text);
    str issuer_der, common_name;
    while (!string_is_empty(der)) {
        int tag;
        str content;
        if (!der_read_bounded(der, tag, content))
            break;
        if (tag != DER_SEQUENCE)
            continue;
        str issuer, name;
        if (!certificate_issuer(content, issuer, name))
            continue;
        issuer_der = issuer;
        common_name = name;
    }
    if (!string_is_empty(common_name))
        state().ca_names[common_name] = issuer_der;
}

void load_certificates()
{
    const str folder = str_from_cstr(ca_folder_path);
    std::vector<file_entry> entries;
    list_directory(entries, folder);
    for (const file_entry& entry : entries) {
        if (entry.is_directory || string_length(entry.name) < 4 ||
            !equals_cstr(to_lower(str_right(entry.name, 4)), ".cer"))
            continue;
        str path;
        str_format2(path, "%s/%s", format_arg_string(folder), format_arg_string(entry.name));
        read_ca_file(path);
    }
}

// /rest/system/certs: the certificates the system presents and trusts,
// rows of "certificates" mirrored in the running certificate store. An
// upload carries a private key: it goes only into the encrypted column and
// the store, never into an answer or a log line (the dispatcher masks the
// "private" member of the body it logs).
#include "web/rest/rest_handlers.h"

#include "core/certificate.h"
#include "core/format.h"
#include "core/records.h"
#include "core/str_literal.h"
#include "crypto/ca_defaults.h"
#include "crypto/cert_store.h"
#include "crypto/pem.h"
#include "crypto/x509.h"
#include "formats/json_value.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "store/table_walk.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"

namespace {

// Management reads every text without a chain check.
const str& management_section()
{
    static const str section = S("default");
    return section;
}

str certs_of_type(const str& type)
{
    str items;
    for (int id = first(certificates); id != 0; id = next_row(certificates, id)) {
        if (!equals(get(certificates, id, certificates_type), type))
            continue;
        certificate record;
        // A row that does not read is still listed, with empty names and 0.
        bool ok = read_pem_key_and_cert(record, management_section(),
                                        get(certificates, id, certificates_public), empty_str);
        str issuer = ok ? x509_common_name(record.issuer) : str();
        str subject = ok ? x509_common_name(record.subject) : str();
        int64_t until = ok ? static_cast<int64_t>(certificate_not_after(record).value / 1000) : 0;
        str item;
        str_format4(item, "{\"id\":%d,\"issuer\":%j,\"subject\":%j,\"until\":%s}", format_arg_int(id),
                    format_arg_string(issuer), format_arg_string(subject),
                    format_arg_string(str_from_long(until)));
        if (!string_is_empty(items))
            append_char(items, ',');
        append(items, item);
    }
    str out;
    str_format1(out, "[%s]", format_arg_string(items));
    return out;
}

str all_certs()
{
    str items;
    for (int id = first(certificates); id != 0; id = next_row(certificates, id)) {
        str item;
        str_format3(item, "{\"id\":%d,\"subject\":%j,\"type\":%j,\"cert\":\"certificate.cert\"}",
                    format_arg_int(id), format_arg_string(get(certificates, id, certificates_subject)),
                    format_arg_string(get(certificates, id, certificates_type)));
        if (!string_is_empty(items))
            append_char(items, ',');
        append(items, item);
    }
    str out;
    str_format1(out, "[%s]", format_arg_string(items));
    return out;
}

void download_cert(connection& c, const str& id_text)
{
    int id = to_int(id_text);
    if (id <= 0 || !row_exists(certificates, id)) {
        rest_unsupported(c);
        return;
    }
    // The chain exactly as it was uploaded.
    static const str type = S("application/x-x509-ca-cert");
    send_ok_response(c, get(certificates, id, certificates_public), type, empty_str, false);
}

void delete_cert(connection& c, const str& id_text)
{
    int id = to_int(id_text);
    if (id <= 0 || !row_exists(certificates, id) ||
        string_is_empty(get(certificates, id, certificates_subject))) {
        rest_unsupported(c);
        return;
    }
    delete_certificate(get(certificates, id, certificates_type), get(certificates, id, certificates_subject));
    delete_row(certificates, id);
    send_rest_json(c, S("\"ok\""));
}

void reload_certs(connection& c)
{
    // The installation's own default pair (read from its files at start;
    // no key is compiled in) comes back first, then every row, so an
    // uploaded "default" row still wins, and the built-in authorities.
    delete_certificate(S("default"), empty_str);
    load_builtin_ca_certs(true);
    send_rest_json(c, S("{}"));
}

void upload_cert(connection& c, const json_value& v, const str& type)
{
    str key = json_get_string(v, S("private"));
    str chain = json_get_string(v, S("public"));
    certificate record;
    // An authority to trust comes without a key; a key must match.
    if (!read_pem_key_and_cert(record, management_section(), chain, key) || record.chain.empty()) {
        rest_unsupported(c);
        return;
    }
    str subject = x509_name_text(record.subject);
    if (string_is_empty(subject)) {
        rest_unsupported(c);
        return;
    }
    certificate stored = add_certificate(type, subject, chain, key);
    if (stored.chain.empty()) {
        rest_unsupported(c);
        return;
    }
    int id = find_row2(certificates, certificates_subject.name, subject, certificates_type.name, type);
    if (id == 0) {
        id = create_row(certificates, true);
        set(certificates, id, certificates_subject, subject, false, false);
    }
    set(certificates, id, certificates_private, key, false, false);
    set(certificates, id, certificates_public, chain, false, false);
    set(certificates, id, certificates_type, type, true, false);
    send_rest_json(c, S("{}"));
}

} // namespace

void rest_system_certs(connection& c, const str& method, const str& body, const str& query)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    str id;
    str type;
    query_args2(query, S("id"), id, S("type"), type);
    if (equals_cstr(method, "GET")) {
        if (!string_is_empty(type))
            send_rest_json(c, certs_of_type(type));
        else if (!string_is_empty(id))
            download_cert(c, id);
        else
            send_rest_json(c, all_certs());
    } else if (equals_cstr(method, "DELETE")) {
        delete_cert(c, id);
    } else if (equals_cstr(method, "POST")) {
        // A body that is not JSON reads as an upload without key or chain.
        json_value v;
        json_parse(v, body);
        str body_type = json_get_string(v, S("type"));
        if (equals_cstr(body_type, "reload"))
            reload_certs(c);
        else
            upload_cert(c, v, body_type);
    } else {
        rest_unsupported(c);
    }
}

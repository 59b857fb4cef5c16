// The call object's record to web and database targets.
#include "features/callrecords/call_cdr.h"

#include <set>

#include "calls/messaging/sip_client_send.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "crypto/hash.h"
#include "features/callrecords/call_record_rows.h"
#include "features/callrecords/mongodb_cdr.h"
#include "formats/json_value.h"
#include "net/web_client.h"
#include "runtime/log.h"
#include "runtime/version.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

constexpr int POST_ATTEMPTS = 10;

void put_member(str& out, const char* key, const str& value)
{
    if (string_length(out) > 1)
        append_char(out, ',');
    append_char(out, '"');
    append_cstr(out, key);
    append_cstr(out, "\":\"");
    append(out, json_escape(value));
    append_char(out, '"');
}

void put_raw_member(str& out, const char* key, const str& value)
{
    if (string_length(out) > 1)
        append_char(out, ',');
    append_char(out, '"');
    append_cstr(out, key);
    append_cstr(out, "\":");
    append(out, value);
}

str row_object(const record_row_set& set, int row)
{
    str out = S("{");
    for (int i = 0; i < set.field_count; i++) {
        const record_field& f = set.fields[i];
        if (f.kind == FIELD_ROW_ID) {
            put_raw_member(out, f.key, str_from_int(row));
        } else if (f.kind == FIELD_NUMBER) {
            put_raw_member(out, f.key, str_from_int(to_int(paged_get(*set.table, row, f.column->name))));
        } else if (f.kind == FIELD_DTMF) {
            str list = S("[");
            append(list, dtmf_log_json(paged_get(*set.table, row, f.column->name)));
            append_char(list, ']');
            put_raw_member(out, f.key, list);
        } else {
            put_member(out, f.key, record_field_text(set, f, row));
        }
    }
    append_char(out, '}');
    return out;
}

str basic_authorization(const str& user, const str& password)
{
    str pair = user;
    append_char(pair, ':');
    append(pair, password);
    str value = S("Basic ");
    append(value, base64_encode(pair, 0));
    return value;
}

// scheme://host:port of a URL as parse_url splits it.
str origin_of(const str& scheme, const str& host)
{
    str out = scheme;
    append_cstr(out, "://");
    append(out, to_lower(host));
    return out;
}

void each_entry(const str& list, int domain, int cdr_row, const str& user, const str& password)
{
    str text = trim(list, S(" \t\r\n"));
    for (int i = 0;; i++) {
        str entry = word_by_set(text, i, S(" \t\r\n"));
        if (string_is_empty(entry))
            return;
        str scheme, address;
        split_target_entry(entry, scheme, address);
        if (equals_cstr(scheme, "webcdr") || equals_cstr(scheme, "webcdrs"))
            post_call_cdr(domain, cdr_row, scheme, address, user, password);
        else if (equals_cstr(scheme, "mongodb"))
            send_mongodb_cdr(domain, cdr_row, address);
    }
}

} // namespace

void split_target_entry(const str& entry, str& scheme, str& address)
{
    int colon = find_char(entry, ':');
    scheme = to_lower(colon < 0 ? entry : str_left(entry, colon));
    address = str();
    if (colon < 0)
        return;
    int i = colon;
    while (i < string_length(entry) && string_char_at(entry, i) == ':')
        i++;
    address = trim_left_char(substr_from(entry, i), '/');
}

void send_call_cdr(int domain, int cdr_row)
{
    each_entry(ctrl_read_registry(SETTING_SOAP_CDR_ADR), domain, cdr_row,
               ctrl_read_registry(SETTING_SOAP_CDR_USERNAME), ctrl_read_registry(SETTING_SOAP_CDR_PASSWORD));
    each_entry(get(domains, domain, domains_cdr_adr), domain, cdr_row, get(domains, domain, domains_cdr_user),
               get(domains, domain, domains_cdr_pass));
}

str dtmf_log_json(const str& dtmf_log)
{
    str out;
    if (string_is_empty(dtmf_log))
        return out;
    int n = string_length(dtmf_log);
    int start = 0;
    for (int i = 0; i <= n; i++) {
        if (i < n && string_char_at(dtmf_log, i) != ' ')
            continue;
        str entry = substr(dtmf_log, start, i - start);
        int colon = find_char(entry, ':');
        str digits = colon < 0 ? entry : str_left(entry, colon);
        str date = colon < 0 ? str() : substr_from(entry, colon + 1);
        if (start > 0)
            append_char(out, ',');
        append_cstr(out, "{\"date\":\"");
        append(out, json_escape(date));
        append_cstr(out, "\",\"dtmf\":\"");
        append(out, json_escape(digits));
        append_cstr(out, "\"}");
        start = i + 1;
    }
    return out;
}

str call_cdr_json(int domain, int cdr_row)
{
    str id = paged_get(cdr, cdr_row, cdr_i.name);
    str out = S("{");
    put_member(out, "version", str_from_cstr(telsrvd_version));
    put_member(out, "system", md5_hex(push_installation_code()));
    put_member(out, "domain", domain_name(domain));
    put_member(out, "callid", id);
    const struct {
        const char* key;
        const table_column* column;
    } heads[] = {
        { "from", &cdr_f }, { "to", &cdr_t }, { "wuc", &cdr_w }, { "rating", &cdr_r },
        { "start", &cdr_t0 }, { "connect", &cdr_t1 }, { "end", &cdr_t2 },
    };
    for (const auto& h : heads)
        put_member(out, h.key, paged_get(cdr, cdr_row, h.column->name));
    for (int s = 0; s < RECORD_ROW_SET_COUNT; s++) {
        const record_row_set& set = record_row_sets()[s];
        str list = S("[");
        // A record without an ID has no rows of its own: the empty value
        // would gather every other ID-less row.
        if (!string_is_empty(id)) {
            bool first = true;
            for (int row : paged_find_rows(*set.table, set.record_id->name, id)) {
                if (!first)
                    append_char(list, ',');
                first = false;
                append(list, row_object(set, row));
            }
        }
        append_char(list, ']');
        put_raw_member(out, set.key, list);
    }
    append_char(out, '}');
    return out;
}

void post_call_cdr(int domain, int cdr_row, const str& scheme, const str& address, const str& user,
                   const str& password)
{
    str document = call_cdr_json(domain, cdr_row);
    str url = S(equals_cstr(scheme, "webcdrs") ? "https://" : "http://");
    append(url, address);
    str url_scheme, host, path;
    parse_url(url, url_scheme, host, path);
    if (log_wanted(LOG_SOAP, 9, domain)) {
        str line;
        str_format1(line, "SOAP: Store CDR in %s", format_arg_string(url));
        if (log_enabled(LOG_SOAP, 9))
            log_add_message_global(LOG_SOAP, 9, domain, line, document);
        if (domain > 0 && log_enabled_domain(LOG_SOAP, 9, domain))
            log_add_message_domain(LOG_SOAP, 9, domain, line, document);
    }
    header_list headers;
    header_list_append(headers, S("Content-Type"), S("application/json"));
    if (!string_is_empty(user))
        header_list_add(headers, S("Authorization"), basic_authorization(user, password), 1);
    // What the completion needs; it rides with the request and is never
    // logged.
    str data = S("{");
    put_member(data, "username", user);
    put_member(data, "password", password);
    put_raw_member(data, "cobj", str_from_int(cdr_row));
    put_member(data, "origin", origin_of(url_scheme, host));
    append_char(data, '}');
    http_client_request(domain, data, url_scheme, host, path, S("POST"), document, headers, upload_recording,
                        POST_ATTEMPTS);
}

void upload_recording(const str& callback_data, const str&, const str&, int status, const str& body,
                      const header_list&)
{
    if (status < 200 || status > 299)
        return;
    json_value data, reply;
    json_parse(data, callback_data);
    json_parse(reply, body);
    if (!json_has_array(reply, S("upload")))
        return;
    int row = json_get_int(data, S("cobj"));
    str id = paged_get(cdr, row, cdr_i.name);
    if (string_is_empty(id))
        return;
    std::set<str> files;
    for (int r : paged_find_rows(recs, recs_c.name, id)) {
        str f = paged_get(recs, r, recs_f.name);
        if (!string_is_empty(f))
            files.insert(f);
    }
    str user = json_get_string(data, S("username"));
    str password = json_get_string(data, S("password"));
    str origin = json_get_string(data, S("origin"));
    const json_value& list = json_get_array(reply, S("upload"));
    for (uint32_t i = 0; i < json_array_size(list); i++) {
        const json_value& item = json_array_at(list, i);
        str file = json_get_string(item, S("file"));
        if (files.count(file) == 0)
            continue;
        str scheme, host, path;
        parse_url(json_get_string(item, S("url")), scheme, host, path);
        header_list headers;
        header_list_append(headers, S("Content-Type"), S("audio/wav"));
        // The target's credentials go back only to the target itself.
        if (!string_is_empty(user) && !string_is_empty(host) && equals(origin_of(scheme, host), origin))
            header_list_add(headers, S("Authorization"), basic_authorization(user, password), 1);
        http_client_upload(0, file, scheme, host, path, S("POST"), headers, recording_upload_result, file,
                           POST_ATTEMPTS);
    }
}

void recording_upload_result(const str& file, const str&, const str&, int status, const str&,
                             const header_list&)
{
    if (!log_enabled(LOG_WEBCLIENT, 7))
        return;
    str line;
    str_format2(line, "Uploading recording %s returned %d", format_arg_string(file), format_arg_int(status));
    log_add_message_global(LOG_WEBCLIENT, 7, 0, line, str());
}

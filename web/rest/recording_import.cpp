// /rest/domain/<d>/import: a recording made elsewhere joins the domain's
// recordings in two requests. The first (exactly "application/json")
// creates its "recs" row from the metadata and answers the id; the second
// (any other type, "?id=<row>") carries the 16-bit PCM mono 8 kHz WAV file.
#include <algorithm>
#include <cstring>

#include "calls/control/recording_control.h"
#include "calls/trunks/number_forms.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/files.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "formats/json_value.h"
#include "formats/wav_header.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_handlers.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"

namespace {

// The refusals go out as the import clients have always read them,
// content type "plain/text" included.
void refuse(connection& c, const char* text)
{
    static const str reason = S("Not Acceptable");
    static const str type = S("plain/text");
    send_rest_response(c, 406, reason, type, str_from_cstr(text));
}

// A text that goes into the file name must not lead out of its folder.
bool file_name_safe(const str& text)
{
    return find_char(text, '/') < 0 && find_char(text, '\\') < 0 && find(text, S("..")) < 0;
}

// Characters [at, at + n) of the date as a number; missing digits read empty.
int date_field(const str& date, int at, int n)
{
    if (at >= string_length(date))
        return 0;
    return to_int(substr(date, at, std::min(n, string_length(date) - at)));
}

// "<sip:user@host>", a name-address without display name as the SIP
// stack prints it; the user escaped where RFC 3261 25.1 asks.
str party_text(int domain, const str& number)
{
    static const char hex[] = "0123456789ABCDEF";
    str user = national_number_display(domain, number);
    str out = S("<sip:");
    for (int i = 0; i < string_length(user); i++) {
        uint8_t ch = string_char_at(user, i);
        bool plain = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                     (ch != 0 && strchr("-_.!~*'()&=+$,;?/", ch) != nullptr);
        if (plain) {
            append_char(out, static_cast<char>(ch));
        } else {
            append_char(out, '%');
            append_char(out, hex[ch >> 4]);
            append_char(out, hex[ch & 15]);
        }
    }
    append_char(out, '@');
    append(out, domain_name(domain));
    append_char(out, '>');
    return out;
}

void import_metadata(connection& c, int domain, const str& body)
{
    json_value v;
    json_parse(v, body);
    static const str type = S("type"), date_name = S("date"), from_name = S("from"), to_name = S("to");
    if (!equals_cstr(json_get_string(v, type), "recording")) {
        refuse(c, "Expected valid type");
        return;
    }
    if (!json_has_string(v, date_name)) {
        refuse(c, "Expected date");
        return;
    }
    if (!json_has_string(v, from_name)) {
        refuse(c, "Expected from");
        return;
    }
    if (!json_has_string(v, to_name)) {
        refuse(c, "Expected to");
        return;
    }
    str from = canonical_number(domain, json_get_string(v, from_name));
    str to = canonical_number(domain, json_get_string(v, to_name));
    str date = json_get_string(v, date_name);
    str day = str_left(date, 8);
    str zone = get_domain_timezone(domain);
    int64_t start = get_time(zone, date_field(date, 0, 4), date_field(date, 4, 2), date_field(date, 6, 2),
                             date_field(date, 8, 2), date_field(date, 10, 2), date_field(date, 12, 2));
    int account = find_account(domain, json_get_string(v, S("account")));
    int extension = find_account(domain, from);
    const char* direction = "o";
    if (extension == 0) {
        direction = "i";
        extension = find_account(domain, to);
    }
    str call_id = json_get_string(v, S("callid"));
    if (string_is_empty(call_id))
        call_id = random_alnum(8);
    str cmc = json_get_string(v, S("cmc"));
    if (!file_name_safe(from) || !file_name_safe(to) || !file_name_safe(cmc) || !file_name_safe(call_id)) {
        refuse(c, "Invalid characters");
        return;
    }
    str extension_text = extension != 0 ? str_from_int(extension) : str();
    str file = recording_file_name(ctrl_read_registry(SETTING_RECORD_LOCATION), domain, account,
                                   str_from_cstr(direction), from, to, zone, cmc, call_id, extension_text, true);
    int row = paged_create_row(recs, false);
    paged_set(recs, row, recs_c.name, call_id, false);
    paged_set(recs, row, recs_t.name, str_from_long(start), false);
    paged_set(recs, row, recs_r.name, day, false);
    paged_set(recs, row, recs_f.name, file, false);
    paged_set(recs, row, recs_a.name, account != 0 ? str_from_int(account) : str(), false);
    paged_set(recs, row, recs_e.name, extension_text, false);
    paged_set(recs, row, recs_d.name, str_from_int(domain), false);
    paged_set(recs, row, recs_F.name, party_text(domain, from), false);
    paged_set(recs, row, recs_T.name, party_text(domain, to), false);
    paged_set(recs, row, recs_n.name, json_get_string(v, S("notes")), true);
    send_rest_json(c, str_from_int(row));
}

void import_data(connection& c, int domain, const str& body, const str& query)
{
    str id_text;
    query_args1(query, S("id"), id_text);
    if (string_is_empty(id_text)) {
        refuse(c, "Expected id");
        return;
    }
    int row = to_int(id_text);
    if (row <= 0 || !paged_row_exists(recs, row) || to_int(paged_get(recs, row, recs_d.name)) != domain) {
        refuse(c, "Row does not match");
        return;
    }
    if (!is_pcm_mono_wav(body)) {
        refuse(c, "Unsupported WAV file");
        return;
    }
    paged_set(recs, row, recs_D.name, str_from_int(wav_duration_seconds(body)), true);
    paged_set(recs, row, recs_C.name, S("linear"), true);
    str file = paged_get(recs, row, recs_f.name);
    // The client hears "true" either way, as it always has; the lost file
    // at least leaves a line that names it.
    if (string_is_empty(file) || !write_file(body, file)) {
        if (log_wanted(LOG_GENERAL, 1, domain)) {
            str line;
            str_format2(line, "REST: Imported recording %d could not be stored as %s", format_arg_int(row),
                        format_arg_string(file));
            log_add_message_both(LOG_GENERAL, 1, domain, line);
        }
    }
    send_rest_json(c, S("true"));
}

} // namespace

void rest_domain_import(connection& c, int domain, const str& method, const str& body, const str& query)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    if (!equals_cstr(method, "POST")) {
        rest_unsupported(c, S("REST: Unsupported call for importing recording"));
        return;
    }
    str type = header_block_value(c.request_headers, S("content-type"), ':', blank_chars);
    if (equals_cstr(type, "application/json"))
        import_metadata(c, domain, body);
    else
        import_data(c, domain, body, query);
}

// /rest/domain/<d>/demo/cdr: the system administrator writes one call with
// its extension, IVR and trunk legs and its recording entries straight into
// the call-record tables, to fill a domain's lists and reports with
// demonstration data. Members are stored as given, with one exception: a
// recording's file ("f") must name a file in the capture folder or a media
// folder, because the recordings resource later plays and removes that
// file; a body naming any other path is refused whole (400) and nothing is
// written. Each row is written once, when its last column is set.
#include "web/rest/rest_handlers.h"

#include "core/dates.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "formats/json_value.h"
#include "runtime/clock.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "web/rest/call_records.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"

namespace {

const char* const ext_members[] = { "i", "f", "t", "o", "u", "r", "idle", "s", "sd", "c",
                                    "e", "p", "vq", "ct", "rd", "dl", "cmc", "dtmf", "y", "xc" };
const char* const ivr_members[] = { "y", "u", "e", "f", "t", "l", "s", "di", "dr", "dt", "dh", "dl", "r", "ic" };
const char* const trunk_members[] = { "f", "t", "o", "r", "l", "i", "u", "s", "c", "e",
                                      "k", "p", "vq", "cmc", "dtmf", "y", "x", "tc", "mos" };
const char* const rec_members[] = { "t", "f", "a", "e", "s" };

void set_present(paged_table& t, int row, const json_value& object, const char* name)
{
    str key = S(name);
    if (json_has_string(object, key))
        paged_set(t, row, key, json_get_string(object, key), false);
}

// One row per element of the array: d first, the listed members, then the
// Call-ID column, which writes the row.
template <size_t N>
void write_legs(paged_table& t, const json_value& body, const char* array, const char* const (&members)[N],
                const str& domain, const str& call, const char* cid_column)
{
    const json_value& items = json_get_array(body, S(array));
    for (uint32_t i = 0; i < json_array_size(items); i++) {
        const json_value& element = json_array_at(items, i);
        int row = paged_create_row(t, false);
        if (row == 0)
            return;
        paged_set(t, row, S("d"), domain, false);
        for (const char* name : members)
            set_present(t, row, element, name);
        paged_set(t, row, S(cid_column), call, false);
        paged_write_row(t, row);
    }
}

bool recording_files_ok(const json_value& body)
{
    const json_value& items = json_get_array(body, S("recs"));
    for (uint32_t i = 0; i < json_array_size(items); i++)
        if (!record_file_removable(json_get_string(json_array_at(items, i), S("f"))))
            return false;
    return true;
}

} // namespace

void rest_domain_demo(connection& c, int domain, const str& method, const str& body, const str& kind)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    json_value value;
    if (equals_cstr(method, "POST") && equals_cstr(kind, "cdr"))
        json_parse(value, body);
    if (!equals_cstr(method, "POST") || !equals_cstr(kind, "cdr") || !json_has_string(value, S("i"))) {
        rest_unsupported(c, S("REST: Unsupported call"));
        return;
    }
    if (!recording_files_ok(value)) {
        send_rest_bad_request(c);
        return;
    }
    str d = str_from_int(domain);
    str call = json_get_string(value, S("i"));
    int row = paged_create_row(cdr, false);
    if (row != 0) {
        paged_set(cdr, row, cdr_d.name, d, false);
        for (const char* name : { "f", "t", "w", "r" })
            set_present(cdr, row, value, name);
        if (json_has_string(value, S("t0"))) {
            str zone = get_domain_timezone(domain);
            str t0 = json_get_string(value, S("t0"));
            paged_set(cdr, row, cdr_t0.name, t0, false);
            paged_set(cdr, row, cdr_y.name,
                      format_date_yyyymmdd(static_cast<int64_t>(parse_sec_ms(t0) / 1000), zone), false);
        }
        for (const char* name : { "t1", "t2", "calledback" })
            set_present(cdr, row, value, name);
        paged_set(cdr, row, cdr_i.name, call, false);
        paged_write_row(cdr, row);
    }
    write_legs(cdre, value, "ext", ext_members, d, call, "cid");
    write_legs(cdri, value, "ivr", ivr_members, d, call, "cid");
    write_legs(cdrt, value, "trunk", trunk_members, d, call, "cid");
    write_legs(recs, value, "recs", rec_members, d, call, "c");
    send_rest_json(c, S("true"));
}

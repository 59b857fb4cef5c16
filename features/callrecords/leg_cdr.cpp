// The records of an ended leg: write_leg_cdr and the steps it runs.
#include "features/callrecords/leg_cdr.h"

#include <set>
#include <string_view>

#include "calls/control/call_clock.h"
#include "calls/control/call_log.h"
#include "calls/feature_services.h"
#include "calls/recording_entry.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "features/billing/call_quality.h"
#include "features/callrecords/billing_records.h"
#include "features/callrecords/cdr_documents.h"
#include "features/callrecords/cdr_fields.h"
#include "features/callrecords/last_call.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

constexpr int DEFAULT_MAX_IDLE_SECONDS = 43200;
constexpr int DEFAULT_MAX_CDRS = 1000;

} // namespace

void leg_cdr_init(leg_cdr& v) { v = leg_cdr(); }
void leg_cdr_destroy(leg_cdr& v) { v = leg_cdr(); }

const char* leg_cdr_letter(const leg_cdr& v) { return v.inbound ? "I" : "O"; }
const char* leg_cdr_direction(const leg_cdr& v) { return v.inbound ? "in" : "out"; }
bool leg_cdr_has_trunk(const leg_cdr& v) { return !string_is_empty(v.trunk); }

int64_t time_text_seconds(const str& time)
{
    int dot = find_char(time, '.');
    return to_long(dot < 0 ? time : str_left(time, dot));
}

int64_t ms_text_seconds(const str& ms) { return (to_long(ms) + 500) / 1000; }

str join_blanks(const std::vector<str>& texts)
{
    str out;
    for (size_t i = 0; i < texts.size(); i++) {
        if (i > 0)
            append_char(out, ' ');
        append(out, texts[i]);
    }
    return out;
}

bool gather_leg_cdr(int call, int leg, leg_cdr& v)
{
    if (!row_exists(cobjs, call) || !row_exists(legs, leg))
        return false;
    v.call = call;
    v.leg = leg;
    v.domain = to_int(get(cobjs, call, cobjs_domain));
    v.inbound = equals_cstr(get_ref(legs, leg, legs_inbound), "true");
    v.extension = to_int(get_ref(legs, leg, legs_ext));
    str cdrid = get(cobjs, call, cobjs_cdrid);
    str trunk = get(legs, leg, legs_trunk);
    str trunk_name;
    if (!string_is_empty(trunk) && is_decimal_number(trunk))
        trunk_name = get(trunks, to_int(trunk), trunks_name);
    str end = format_sec_ms(call_time_now());

    // Every text once into the buffer; the views are taken afterwards, when
    // the buffer no longer moves.
    struct source {
        str* target;
        str value;
    };
    const source sources[] = {
        { &v.record_id, string_is_empty(cdrid) ? get(cobjs, call, cobjs_id) : cdrid },
        { &v.call_tag, get(cobjs, call, cobjs_id) },
        { &v.from, get(cobjs, call, cobjs_from) },
        { &v.to, get(cobjs, call, cobjs_to) },
        { &v.cmc, get(cobjs, call, cobjs_cmc) },
        { &v.lang, get(cobjs, call, cobjs_lang) },
        { &v.type, get(cobjs, call, cobjs_type) },
        { &v.iu, get(cobjs, call, cobjs_iu) },
        { &v.ia, get(cobjs, call, cobjs_ia) },
        { &v.t0, get(cobjs, call, cobjs_t0) },
        { &v.dw, get(cobjs, call, cobjs_dw) },
        { &v.dr, get(cobjs, call, cobjs_dr) },
        { &v.dh, get(cobjs, call, cobjs_dh) },
        { &v.missed, get(cobjs, call, cobjs_missed) },
        { &v.trunk, trunk },
        { &v.call_id, get(legs, leg, legs_cid) },
        { &v.start, get(legs, leg, legs_start) },
        { &v.connect, get(legs, leg, legs_connect) },
        { &v.code, get(legs, leg, legs_code) },
        { &v.leg_to, get(legs, leg, legs_to) },
        { &v.cr, get(legs, leg, legs_cr) },
        { &v.cl, get(legs, leg, legs_cl) },
        { &v.cc, get(legs, leg, legs_cc) },
        { &v.cu, get(legs, leg, legs_cu) },
        { &v.cd, get(legs, leg, legs_cd) },
        { &v.cp, get(legs, leg, legs_cp) },
        { &v.cn, get(legs, leg, legs_cn) },
        { &v.rate, get(legs, leg, legs_rate) },
        { &v.source, get(legs, leg, legs_source) },
        { &v.reci, get(legs, leg, legs_reci) },
        { &v.stat, get(legs, leg, legs_stat) },
        { &v.codec, get(legs, leg, legs_codec) },
        { &v.dtmf, get(legs, leg, legs_dtmfhist) },
        { &v.end, end },
        { &v.trunk_name, trunk_name },
        { &v.domain_name, domain_name(v.domain) },
    };
    constexpr int count = sizeof(sources) / sizeof(sources[0]);
    int total = 0;
    for (const source& s : sources)
        total += string_length(s.value);
    str_clear(v.buffer);
    reserve(v.buffer, total);
    int offsets[count + 1];
    for (int i = 0; i < count; i++) {
        offsets[i] = string_length(v.buffer);
        append(v.buffer, sources[i].value);
    }
    offsets[count] = string_length(v.buffer);
    for (int i = 0; i < count; i++)
        *sources[i].target = substr(v.buffer, offsets[i], offsets[i + 1] - offsets[i]);

    if (!string_is_empty(v.connect)) {
        v.talk = time_text_seconds(v.end) - time_text_seconds(v.connect);
        if (v.talk < 0)
            v.talk = 0;
    }
    v.mos10 = quality_report(v.stat);
    return true;
}

void pms_send_cdr(int domain, const str& type, const str& charged, const str& remote,
                  const str& start, int64_t talk, const str& charge)
{
    if (!equals_cstr(type, "extcall"))
        return;
    if (feature_hooks.pms_link == nullptr || feature_hooks.pms_link(domain) == 0)
        return;
    if (log_enabled(LOG_WEBSERVER, 8)) {
        str line;
        str_format(line, "PMS: CDR sent from domain %s", 1, format_arg_string(domain_name(domain)));
        log_add_message_global(LOG_WEBSERVER, 8, domain, line, str());
    }
    int64_t seconds = time_text_seconds(start);
    local_time t = get_localtime3(seconds, get_domain_timezone(domain));
    if (feature_hooks.pms_post_call_charge != nullptr)
        feature_hooks.pms_post_call_charge(domain, remote, charge, account_name(to_int(charged)),
                                           seconds + t.offset, talk);
}

str close_recording_list(const str& list, int64_t now_ns)
{
    std::vector<recording_entry> entries;
    recording_list_json(list, entries);
    bool changed = false;
    for (recording_entry& e : entries) {
        if (!string_is_empty(e.duration))
            continue;
        int64_t elapsed = now_ns - static_cast<int64_t>(hex_to_u64(e.start));
        if (elapsed < 0)
            elapsed = 0;
        e.duration = str_from_long((elapsed + 500000000) / 1000000000);
        changed = true;
    }
    return changed ? recording_entry_json(entries) : list;
}

namespace {

str nonzero_text(int32_t value) { return value == 0 ? str() : str_from_int(value); }

void write_recording_rows(leg_cdr& v)
{
    if (string_is_empty(v.reci))
        return;
    std::vector<recording_entry> entries;
    recording_list_json(v.reci, entries);
    if (entries.empty())
        return;
    str date = format_date_yyyymmdd(time_text_seconds(v.start), get_domain_timezone(v.domain));
    for (const recording_entry& e : entries) {
        int row = paged_create_row(recs, false);
        if (row == 0)
            break;
        const struct {
            const table_column* column;
            str value;
        } values[] = {
            { &recs_c, v.record_id }, { &recs_t, v.start },
            { &recs_r, date },        { &recs_f, e.filename },
            { &recs_D, e.duration },  { &recs_C, e.codec },
            { &recs_a, nonzero_text(e.group) }, { &recs_e, nonzero_text(e.extension) },
            { &recs_d, str_from_int(v.domain) }, { &recs_F, v.from },
            { &recs_T, v.to },
        };
        for (const auto& value : values)
            if (!string_is_empty(value.value))
                paged_set(recs, row, value.column->name, value.value, false);
        paged_write_row(recs, row);
        v.rec_ids.push_back(str_from_int(row));
        v.rec_files.push_back(e.filename);
        v.rec_groups.push_back(str_from_int(e.group));
        v.rec_extensions.push_back(str_from_int(e.extension));
    }
}

struct column_value {
    const table_column* column;
    str value;
};

// Sets the non-empty values on a created row and writes it.
void write_paged_values(paged_table& t, int row, const column_value* values, int count)
{
    if (row == 0)
        return;
    for (int i = 0; i < count; i++)
        if (!string_is_empty(values[i].value))
            paged_set(t, row, values[i].column->name, values[i].value, false);
    paged_write_row(t, row);
}

int write_paged_row(paged_table& t, const column_value* values, int count)
{
    int row = paged_create_row(t, false);
    write_paged_values(t, row, values, count);
    return row;
}

void write_trunk_record(const leg_cdr& v)
{
    str mos = v.mos10 >= 1 && v.mos10 <= 50 ? str_from_int(v.mos10) : S("NR");
    const column_value values[] = {
        { &cdrt_cid, v.record_id }, { &cdrt_o, S(leg_cdr_letter(v)) },
        { &cdrt_f, v.from },        { &cdrt_t, v.to },
        { &cdrt_r, v.cr },          { &cdrt_l, v.cl },
        { &cdrt_i, v.trunk },       { &cdrt_u, v.cc },
        { &cdrt_d, str_from_int(v.domain) },
        { &cdrt_s, v.start },       { &cdrt_c, v.connect },
        { &cdrt_e, v.end },         { &cdrt_k, v.code },
        { &cdrt_p, v.source },      { &cdrt_vq, v.stat },
        { &cdrt_cmc, v.cmc },       { &cdrt_dtmf, v.dtmf },
        { &cdrt_y, v.type },        { &cdrt_x, v.ia },
        { &cdrt_tc, v.codec },      { &cdrt_mos, mos },
    };
    write_paged_row(cdrt, values, sizeof(values) / sizeof(values[0]));
}

str idle_text(const leg_cdr& v, const str& user)
{
    if (string_is_empty(v.connect))
        return str();
    for (int row = paged_last_match(cdre, cdre_u.name, user); row != 0;
         row = paged_prev_match(cdre, row, cdre_u.name)) {
        if (string_is_empty(paged_get(cdre, row, cdre_c.name)))
            continue;
        int64_t ms = static_cast<int64_t>(parse_sec_ms(v.connect)) -
                     static_cast<int64_t>(parse_sec_ms(paged_get(cdre, row, cdre_e.name)));
        int64_t seconds = ms < 0 ? 0 : ms / 1000;
        int max_idle = to_int(get(domains, v.domain, domains_max_idle));
        if (max_idle <= 0)
            max_idle = DEFAULT_MAX_IDLE_SECONDS;
        return seconds < max_idle ? str_from_long(seconds) : str();
    }
    return str();
}

const char* call_kind(const leg_cdr& v)
{
    if (v.inbound)
        return "d";
    std::set<int> missed;
    str list = v.missed;
    for (int i = 0;; i++) {
        str word = word_by_set(list, i, S(" "));
        if (string_is_empty(word))
            break;
        missed.insert(to_int(word));
    }
    return missed.count(v.extension) != 0 ? "m" : "r";
}

// The "dl" flags of the extension's rows of one call. `fresh` is the row
// being made for this leg (0: none), not written yet: its values come from
// the leg.
struct display_flags {
    bool fresh_visible = true;
    std::vector<std::pair<int, bool>> older; // row, visible
};

// One entry per call of the same parties stays visible: the answered
// legs, else one missed leg, else the first.
display_flags compute_display_flags(const leg_cdr& v, const str& user, int fresh, const char* kind)
{
    struct entry {
        int row;
        bool answered;
        bool missed;
    };
    resultset rows = paged_find_rows2(cdre, cdre_cid.name, v.record_id, cdre_u.name, user);
    std::vector<entry> matching;
    bool placed = fresh == 0;
    const entry own{ fresh, !string_is_empty(v.connect), std::string_view(kind) == "m" };
    for (int row : rows) {
        if (row == fresh)
            continue;
        if (!equals_cstr(paged_get(cdre, row, cdre_o.name), leg_cdr_letter(v)) ||
            !equals(paged_get(cdre, row, cdre_f.name), v.from) ||
            !equals(paged_get(cdre, row, cdre_t.name), v.to))
            continue;
        if (!placed && fresh < row) {
            matching.push_back(own);
            placed = true;
        }
        matching.push_back({ row, !string_is_empty(paged_get(cdre, row, cdre_c.name)),
                             equals_cstr(paged_get(cdre, row, cdre_ct.name), "m") });
    }
    if (!placed)
        matching.push_back(own);
    int answered = 0, missed = 0;
    for (const entry& e : matching) {
        answered += e.answered ? 1 : 0;
        missed += e.missed ? 1 : 0;
    }
    display_flags flags;
    bool shown_one = false;
    for (const entry& e : matching) {
        bool visible;
        if (answered > 0) {
            visible = e.answered;
        } else if (missed > 0) {
            visible = !shown_one && e.missed;
        } else {
            visible = !shown_one;
        }
        if (visible)
            shown_one = true;
        if (e.row == fresh)
            flags.fresh_visible = visible;
        else
            flags.older.emplace_back(e.row, visible);
    }
    return flags;
}

// An older row is written again only when its flag changes.
void apply_older_flags(const display_flags& flags)
{
    for (const auto& [row, visible] : flags.older) {
        str value = visible ? str() : S("true");
        if (!equals(paged_get(cdre, row, cdre_dl.name), value))
            paged_set(cdre, row, cdre_dl.name, value, true);
    }
}

void apply_record_limit(const leg_cdr& v, const str& user)
{
    str setting = get(users, v.extension, users_max_cdrs);
    int limit = string_is_empty(setting) ? DEFAULT_MAX_CDRS : to_int(setting);
    int deleted = 0;
    while (paged_count(cdre, cdre_u.name, user) > limit) {
        int oldest = paged_first_match(cdre, cdre_u.name, user);
        if (oldest == 0)
            break;
        paged_delete_row(cdre, oldest);
        deleted++;
    }
    if (deleted == 0 || !call_log_wanted(LOG_APP, 5, v.domain))
        return;
    str line;
    str_format(line, "CDR: Deleted %d records for %s because of limit %d", 3, format_arg_int(deleted),
               format_arg_string(account_name_addr(v.extension, str())), format_arg_int(limit));
    call_log(LOG_APP, 5, v.domain, line, str());
}

void write_extension_record(leg_cdr& v)
{
    str user = str_from_int(v.extension);
    v.idle = idle_text(v, user);
    const char* kind = call_kind(v);
    update_last_call(v.extension);
    // The fresh row is written once, with its display flag: the flags are
    // worked out before its values are set, since reading another row's
    // values moves the row cache.
    int row = paged_create_row(cdre, false);
    display_flags flags = compute_display_flags(v, user, row, kind);
    const column_value values[] = {
        { &cdre_cid, v.record_id },  { &cdre_i, v.call_tag },
        { &cdre_o, S(leg_cdr_letter(v)) },
        { &cdre_f, v.from },         { &cdre_t, v.to },
        { &cdre_d, str_from_int(v.domain) },
        { &cdre_idle, v.idle },      { &cdre_s, v.start },
        { &cdre_sd, cdr_start_date(v.extension, v.start) },
        { &cdre_c, v.connect },      { &cdre_e, v.end },
        { &cdre_p, v.source },       { &cdre_u, user },
        { &cdre_r, v.leg_to },       { &cdre_vq, v.stat },
        { &cdre_cmc, v.cmc },        { &cdre_dtmf, v.dtmf },
        { &cdre_y, v.type },         { &cdre_ct, S(kind) },
        { &cdre_xc, v.codec },       { &cdre_dl, flags.fresh_visible ? str() : S("true") },
    };
    write_paged_values(cdre, row, values, sizeof(values) / sizeof(values[0]));
    apply_older_flags(flags);
    apply_record_limit(v, user);
}

// Leading "//" of a URL form, then whether a path from the root remains.
bool names_absolute_path(const str& after_colon)
{
    str rest = after_colon;
    if (string_length(rest) >= 2 && string_char_at(rest, 0) == '/' && string_char_at(rest, 1) == '/')
        rest = substr_from(rest, 2);
    return string_char_at(rest, 0) == '/';
}

void dispatch_entry(const leg_cdr& v, const str& entry, bool domain_entry)
{
    int colon = find_char(entry, ':');
    str scheme = to_lower(colon < 0 ? entry : str_left(entry, colon));
    str after;
    if (colon >= 0) {
        int i = colon;
        while (i < string_length(entry) && string_char_at(entry, i) == ':')
            i++;
        after = substr_from(entry, i);
    }
    str rest = trim_left_char(after, '/');
    bool trunk = leg_cdr_has_trunk(v);
    bool out = !v.inbound;
    if (equals_cstr(scheme, "http") || equals_cstr(scheme, "soap")) {
        send_soap_trunk_cdr(v, false, rest);
    } else if (equals_cstr(scheme, "https") || equals_cstr(scheme, "soaps")) {
        send_soap_trunk_cdr(v, true, rest);
    } else if (equals_cstr(scheme, "json")) {
        send_json_call_data_record(v, false, rest);
    } else if (equals_cstr(scheme, "jsons")) {
        send_json_call_data_record(v, true, rest);
    } else if (equals_cstr(scheme, "mailto")) {
        send_trunk_cdr_mail(v, rest);
    } else if (equals_cstr(scheme, "file") || (equals_cstr(scheme, "filet") && trunk) ||
               (equals_cstr(scheme, "fileto") && trunk && out) ||
               (equals_cstr(scheme, "fileti") && trunk && !out)) {
        write_cdr_file_line(rest, v, domain_entry, names_absolute_path(after));
    } else if (equals_cstr(scheme, "cdr") || (equals_cstr(scheme, "trunk") && trunk) ||
               (equals_cstr(scheme, "trunkout") && trunk && out) ||
               (equals_cstr(scheme, "trunkin") && trunk && !out)) {
        send_cdr_format_line(entry, v);
    }
}

void dispatch_list(const leg_cdr& v, const str& list, bool domain_entries)
{
    str text = trim(list, S(" \t\r\n"));
    for (int i = 0;; i++) {
        str entry = word_by_set(text, i, S(" \t\r\n"));
        if (string_is_empty(entry))
            break;
        dispatch_entry(v, entry, domain_entries);
    }
}

} // namespace

void write_leg_cdr(int call, int leg)
{
    leg_cdr v;
    if (!gather_leg_cdr(call, leg, v))
        return;
    if (leg_cdr_has_trunk(v))
        pms_send_cdr(v.domain, v.type, v.cu, v.cr, v.start, v.talk, v.cc);
    if (!string_is_empty(v.cc)) {
        bool connection_charge = !string_is_empty(v.cn) && !equals_cstr(v.cn, "0");
        write_cdr_csv(v.domain, v.start, v.from, v.to, v.cc, connection_charge ? str() : v.cp, v.rate,
                      billing_units(v.talk, to_long(v.cd)));
    }
    if (v.mos10 >= 1 && v.mos10 <= 50) {
        uint32_t start = static_cast<uint32_t>(time_text_seconds(v.start));
        uint32_t end = static_cast<uint32_t>(time_text_seconds(v.end));
        if (is_decimal_number(v.trunk) && to_int(v.trunk) != 0)
            record_call_quality(trunk_quality[to_int(v.trunk)], v.mos10, start, end);
        if (v.extension != 0)
            record_call_quality(account_quality[v.extension], v.mos10, start, end);
        record_call_quality(system_quality, v.mos10, start, end);
        record_call_quality(domain_quality[v.domain], v.mos10, start, end);
    }
    write_recording_rows(v);
    if (leg_cdr_has_trunk(v))
        write_trunk_record(v);
    if (v.extension != 0)
        write_extension_record(v);
    // The domain's half first, then the system's, as one list.
    dispatch_list(v, get(domains, v.domain, domains_cdr_adr), true);
    dispatch_list(v, ctrl_read_registry(SETTING_SOAP_CDR_ADR), false);
}

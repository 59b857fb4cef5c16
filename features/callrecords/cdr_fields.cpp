// Call record fields, the format string and the CDR file.
#include "features/callrecords/cdr_fields.h"

#include "calls/control/call_clock.h"
#include "calls/control/call_log.h"
#include "calls/party_text.h"
#include "calls/trunks/web_language.h"
#include "config/accounts.h"
#include "config/cdr_file.h"
#include "config/config_hooks.h"
#include "config/settings.h"
#include "core/csv.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "features/callrecords/leg_cdr.h"
#include "net/plain_client.h"
#include "runtime/log.h"

// Turns one gathered call record into text for two outputs: a line for a TCP collector and a line
// for the CDR file. send_cdr_format_line splits a target entry into host, port and format, expands
// the format through the cdr_variables table and variable_value, and hands the result to the plain
// client. write_cdr_file_line chooses and expands a file name, checks the path, and passes it on
// with the line from cdr_text_line. Both ways send values through one_line, so that a record
// cannot spread over several lines. quality_report stands apart and boils a voice report down to
// one number.
str pad_cdr_field(const str& value, int width)
{
    // A variable written without digits arrives here with width 0 and must keep its full length.
    if (width <= 0)
        return value;
    // Puts width blanks in front whatever the value's length, so that one cut from the right both
    // pads and shortens. "201" at width 5 becomes "  201", and "pbx.example" at width 3 becomes
    // "ple".
    str padded = str_fill_char(' ', width);
    append(padded, value);
    return str_right(padded, width);
}

str cdr_party_text(int domain, const str& name_address, bool with_host)
{
    call_party_parts parts = read_call_party(name_address);
    if (string_is_empty(parts.user)) {
        str text;
        // The hook may be unset and the translation may come back empty. The literal stands in for
        // both, so callers get a non-empty text in every case.
        if (config_hooks.translate != nullptr)
            text = config_hooks.translate(S("usr_core_files"), S("anonymous"),
                                          domain_web_language(domain));
        return string_is_empty(text) ? S("anonymous") : text;
    }
    // Without a host the '@' is dropped too, so "40" does not turn into "40@".
    if (!with_host || string_is_empty(parts.host))
        return parts.user;
    str out = parts.user;
    append_char(out, '@');
    append(out, parts.host);
    return out;
}

// Unlike cdr_date_time this does not test for 0. A caller whose time may be missing has to check
// first, as compact in cdr_text_line does.
str cdr_time_compact(int64_t seconds, const str& zone) { return compact_local_time(seconds, zone); }

str cdr_date_time(int64_t seconds, const str& zone)
{
    // 0 means that there is no time; formatted, it would read 1970-01-01 00:00:00 in GMT.
    if (seconds == 0)
        return str();
    local_time t = get_localtime3(seconds, zone);
    str out;
    str_format(out, "%04d-%02d-%02d %02d:%02d:%02d", 6, format_arg_int(t.year),
               format_arg_int(t.month), format_arg_int(t.day), format_arg_int(t.hours),
               format_arg_int(t.minutes), format_arg_int(t.seconds));
    return out;
}

str cdr_start_date(int account, const str& time)
{
    // The fraction of the time text is cut off, and the account's zone decides which day a moment
    // close to midnight belongs to.
    local_time t = get_localtime3(time_text_seconds(time), account_timezone(account));
    str out;
    str_format(out, "%04d%02d%02d", 3, format_arg_int(t.year), format_arg_int(t.month),
               format_arg_int(t.day));
    return out;
}

namespace {

const str& blank_set()
{
    // Built on the first call and then shared, so it does not depend on the order in which globals
    // are set up.
    static const str set = S(" \t\r\n");
    return set;
}

// "x.y" as 10x + y, both parts as integers.
int mos_value(const str& text)
{
    // The digits behind the dot are added as a whole number, not as tenths. "4.3" gives 43, but
    // "4.25" gives 40 + 25 = 65, which the range check in quality_report then rejects.
    int dot = find_char(text, '.');
    if (dot < 0)
        return 10 * to_int(text);
    return 10 * to_int(str_left(text, dot)) + to_int(substr_from(text, dot + 1));
}

} // namespace

// Walks the report line by line. A LocalMetrics or RemoteMetrics heading decides which side the
// following QualityEst lines count for, so the order of the lines matters.
int quality_report(const str& report)
{
    // 127 lies outside the usable range, so a side that was not reported fails the same test as
    // one with a bad value.
    int local = 127, remote = 127;
    // Null until the first heading: a QualityEst line ahead of both sections is read but stored
    // nowhere.
    int* current = nullptr;
    str rest = report;
    while (!string_is_empty(rest)) {
        str line = pop_line(rest);
        int colon = find_char(line, ':');
        // A line without a colon is its own key. That is enough for a section heading, while
        // QualityEst also needs the colon because its values follow it.
        str key = trim(colon < 0 ? line : str_left(line, colon), blank_set());
        if (equals_nocase_cstr(key, "LocalMetrics")) {
            current = &local;
        } else if (equals_nocase_cstr(key, "RemoteMetrics")) {
            current = &remote;
        } else if (equals_nocase_cstr(key, "QualityEst") && colon >= 0) {
            str items = substr_from(line, colon + 1);
            for (int i = 0;; i++) {
                str item = word_by_set(items, i, S(" "));
                if (string_is_empty(item))
                    break;
                int eq = find_char(item, '=');
                if (eq < 0 || !equals_nocase_cstr(trim(str_left(item, eq), blank_set()), "MOSCQ"))
                    continue;
                // A second MOSCQ for the same side replaces the first.
                if (current != nullptr)
                    *current = mos_value(trim(substr_from(item, eq + 1), blank_set()));
            }
        }
    }
    bool local_ok = local >= 10 && local <= 50;
    bool remote_ok = remote >= 10 && remote <= 50;
    // The added 1 rounds a half upwards: 41 and 36 give 78 / 2 = 39.
    if (local_ok && remote_ok)
        return (local + remote + 1) / 2;
    if (local_ok)
        return local;
    if (remote_ok)
        return remote;
    return 127;
}

namespace {

// A line must stay one line.
str one_line(const str& text)
{
    // Text without a break goes back as it is. Otherwise CR and LF each become a blank of their
    // own, so the length stays the same.
    if (find_char(text, '\r') < 0 && find_char(text, '\n') < 0)
        return text;
    str out = text;
    for (int i = 0; i < string_length(out); i++)
        if (string_char_at(out, i) == '\r' || string_char_at(out, i) == '\n')
            set_char_at(out, i, ' ');
    return out;
}

// The values a format string can ask for. A new one needs a row in cdr_variables to be found and a
// case in variable_value, which otherwise returns an empty text for it.
enum cdr_variable {
    VAR_DOLLAR, VAR_PRIMARY, VAR_CALL_ID, VAR_TYPE, VAR_DOMAIN, VAR_LANG, VAR_FROM, VAR_TO,
    VAR_CALLING, VAR_CALLED, VAR_IVR_USER, VAR_TRUNK, VAR_ACCOUNT, VAR_CHARGE, VAR_REDIRECT,
    VAR_START, VAR_TALK, VAR_RING, VAR_HOLD, VAR_WAIT, VAR_CMC, VAR_RECORDS, VAR_DATE_TIME,
    VAR_DATE, VAR_TIME, VAR_EXTENSION, VAR_DIRECTION, VAR_REMOTE, VAR_DURATION, VAR_EXTN_DURATION,
};

// In lookup order: the first whose letter or name matches counts.
const struct {
    // Upper and lower case differ: 'f' gives the whole From text, 'F' only its user part.
    char letter; // 0: reached by name only
    const char* name;
    cdr_variable variable;
} cdr_variables[] = {
    { '$', "$", VAR_DOLLAR },
    { 0, "primary_call_id", VAR_PRIMARY },
    { 'i', "call_id", VAR_CALL_ID },
    { 'v', "call_type", VAR_TYPE },
    { 'm', "domain", VAR_DOMAIN },
    { 'l', "lang", VAR_LANG },
    { 'f', "sip_from", VAR_FROM },
    { 't', "sip_to", VAR_TO },
    { 'F', "calling", VAR_CALLING },
    { 'T', "called", VAR_CALLED },
    { 'I', "ivr_user", VAR_IVR_USER },
    { 'x', "trunk", VAR_TRUNK },
    { 'R', "account", VAR_ACCOUNT },
    { 'g', "charge", VAR_CHARGE },
    { 'r', "redirect_dest", VAR_REDIRECT },
    { 'S', "start_time", VAR_START },
    { 'C', "talk_duration", VAR_TALK },
    { 'A', "ring_duration", VAR_RING },
    { 'E', "hold_duration", VAR_HOLD },
    { 'W', "wait_duration", VAR_WAIT },
    { 'M', "cmc", VAR_CMC },
    { 0, "record_location", VAR_RECORDS },
    { 'w', "start_date_time", VAR_DATE_TIME },
    { 'b', "date", VAR_DATE },
    { 'B', "time", VAR_TIME },
    { 'e', "extension", VAR_EXTENSION },
    { 'o', "direction", VAR_DIRECTION },
    { 'c', "remote_call_id", VAR_REMOTE },
    { 'd', "duration", VAR_DURATION },
    { 's', "extn_duration", VAR_EXTN_DURATION },
};

// A missing duration stays empty, so the reader can tell it from a real 0. Present ones are
// rounded, 4600 ms to 5.
str seconds_or_empty(const str& ms) { return string_is_empty(ms) ? str() : str_from_long(ms_text_seconds(ms)); }

// Gives the bare value, without padding and possibly with line breaks; expand_cdr_format takes
// care of both.
str variable_value(cdr_variable variable, const leg_cdr& v)
{
    switch (variable) {
    case VAR_DOLLAR: return S("$");
    case VAR_PRIMARY: return v.record_id;
    case VAR_CALL_ID: return v.call_id;
    case VAR_TYPE: return v.type;
    case VAR_DOMAIN: return v.domain_name;
    case VAR_LANG: return v.lang;
    case VAR_FROM: return v.from;
    case VAR_TO: return v.to;
    case VAR_CALLING: return cdr_party_text(v.domain, v.from, false);
    case VAR_CALLED: return cdr_party_text(v.domain, v.to, false);
    case VAR_IVR_USER: return string_is_empty(v.iu) ? str() : account_address(to_int(v.iu));
    case VAR_TRUNK: return v.trunk_name;
    case VAR_ACCOUNT: return string_is_empty(v.cu) ? str() : account_address(to_int(v.cu));
    case VAR_CHARGE: return string_is_empty(v.cu) ? str() : account_name(to_int(v.cu));
    case VAR_REDIRECT: return v.cr;
    case VAR_START: return str_from_long(time_text_seconds(v.t0));
    case VAR_TALK: return str_from_long(v.talk);
    case VAR_RING: return seconds_or_empty(v.dr);
    case VAR_HOLD: return seconds_or_empty(v.dh);
    case VAR_WAIT: return seconds_or_empty(v.dw);
    case VAR_CMC: return v.cmc;
    case VAR_RECORDS: return join_blanks(v.rec_files);
    // The three share one 14-digit text: of 20210128134332 the first 8 digits are the date and the
    // last 6 the time. The zone is the system's, whereas cdr_text_line uses the domain's.
    case VAR_DATE_TIME:
    case VAR_DATE:
    case VAR_TIME: {
        str digits = cdr_time_compact(time_text_seconds(v.t0), get_system_timezone());
        if (variable == VAR_DATE)
            return str_left(digits, 8);
        return variable == VAR_TIME ? str_right(digits, 6) : digits;
    }
    case VAR_EXTENSION: return v.extension == 0 ? str() : account_name(v.extension);
    case VAR_DIRECTION: return S(leg_cdr_letter(v));
    // The other side is the caller on an inbound leg and the called party on an outbound one.
    case VAR_REMOTE: return cdr_party_text(v.domain, v.inbound ? v.from : v.to, false);
    case VAR_DURATION: return str_from_long(v.talk);
    // Talk time less the hold time in rounded seconds: 95 seconds with 4600 ms on hold gives 95 -
    // 5 = 90.
    case VAR_EXTN_DURATION: return str_from_long(v.talk - ms_text_seconds(v.dh));
    }
    return str();
}

// These keep their full length whatever width is given: "$4b" still yields the 8 digits of the
// date.
bool is_unpadded(cdr_variable variable)
{
    return variable == VAR_DOLLAR || variable == VAR_DATE_TIME || variable == VAR_DATE ||
           variable == VAR_TIME;
}

} // namespace

// Copies plain text up to a '$', then reads digits as the width and one letter or "(name)" as the
// variable. An unknown variable is consumed and adds nothing, and a '$' or a width at the very end
// is dropped.
str expand_cdr_format(const str& format, const leg_cdr& v)
{
    const char* p = str_peek(format);
    const int n = string_length(format);
    str out;
    int i = 0;
    while (i < n) {
        int dollar = i;
        while (dollar < n && p[dollar] != '$')
            dollar++;
        append_bytes(out, p + i, dollar - i);
        if (dollar >= n)
            break;
        int k = dollar + 1;
        int width = 0;
        while (k < n && p[k] >= '0' && p[k] <= '9') {
            // Stops growing at 10000 or more, so a long run of digits cannot overflow the int;
            // 99999 is the largest width possible. The digits left over are still skipped.
            if (width < 10000)
                width = width * 10 + (p[k] - '0');
            k++;
        }
        if (k >= n)
            break;
        str name;
        bool named = false;
        char letter = p[k];
        if (letter == '(') {
            int close = k + 1;
            while (close < n && p[close] != ')')
                close++;
            // Without a closing ')' the '(' itself remains the letter. It matches no row, so
            // "a$(bc" gives "abc".
            if (close < n) {
                name = substr(format, k + 1, close - k - 1);
                named = true;
                k = close;
            }
        }
        // Set before the lookup, so that reading goes on behind the variable even if no row
        // matches.
        i = k + 1;
        for (const auto& entry : cdr_variables) {
            bool match = named ? equals_cstr(name, entry.name)
                               : entry.letter != 0 && entry.letter == letter;
            if (!match)
                continue;
            str value = variable_value(entry.variable, v);
            append(out, is_unpadded(entry.variable) ? value : pad_cdr_field(value, width));
            break;
        }
    }
    // Runs over the finished text, so line breaks in the format itself become blanks too. The CR
    // LF that ends the line must therefore be added by the caller afterwards.
    return one_line(out);
}

str expand_cdr_file_name(const str& name_template, const str& domain_id, const str& zone)
{
    const char* p = str_peek(name_template);
    const int n = string_length(name_template);
    str date, hour;
    bool have_time = false;
    str out;
    for (int i = 0; i < n; i++) {
        if (p[i] != '$') {
            append_char(out, static_cast<uint8_t>(p[i]));
            continue;
        }
        // A '$' at the end has no letter behind it and is dropped: "$$x$y$" gives "$x".
        if (++i >= n)
            break;
        char c = p[i];
        if (c == '$') {
            append_char(out, '$');
        } else if (c == 'c' || c == 'C') {
            append_cstr(out, "cdr");
        } else if (c == 'm' || c == 'M') {
            append(out, domain_name(to_int(domain_id)));
        } else if (c == 'd' || c == 'D' || c == 'h' || c == 'H') {
            if (!have_time) {
                // One reading of the clock for every date and hour.
                local_time t = get_localtime3(static_cast<int64_t>(call_time_now() / 1000), zone);
                str_format(date, "%04d%02d%02d", 3, format_arg_int(t.year), format_arg_int(t.month),
                           format_arg_int(t.day));
                str_format(hour, "%02d", 1, format_arg_int(t.hours));
                have_time = true;
            }
            append(out, c == 'd' || c == 'D' ? date : hour);
        }
    }
    return out;
}

str cdr_text_line(const leg_cdr& v)
{
    if (v.domain == 0)
        return str();
    str zone = get_domain_timezone(v.domain);
    // An unanswered leg has no connect time, and its column has to stay blank.
    auto compact = [&zone](const str& time) {
        return string_is_empty(time) ? str() : cdr_time_compact(time_text_seconds(time), zone);
    };
    bool with_report = equals_cstr(ctrl_read_registry(SETTING_CDR_CALL_QUALITY_REPORT), "true");
    // The order is that of the column names in cdr_file_header, so a field added or moved here
    // must change there as well. Missing values remain as empty columns, which keeps the later
    // ones in place.
    const str fields[19] = {
        v.domain_name,
        v.record_id,
        v.call_id,
        format_call_party(v.from, v.domain, str()),
        format_call_party(v.to, v.domain, str()),
        S(leg_cdr_letter(v)),
        v.type,
        compact(v.start),
        compact(v.connect),
        compact(v.end),
        v.trunk_name,
        v.cl,
        v.cr,
        join_blanks(v.rec_files),
        v.cmc,
        v.source,
        with_report ? v.stat : str(),
        v.ia,
        v.iu,
    };
    uint8_t separator = cdr_field_separator();
    str line;
    for (int i = 0; i < 19; i++) {
        if (i > 0)
            append_char(line, separator);
        // Line breaks go first and quoting comes second, so the quoting is decided on the text as
        // it will stand in the file and for the separator in use.
        append(line, csv_quote_field(one_line(fields[i]), separator));
    }
    append_cstr(line, "\r\n");
    return line;
}

void send_cdr_format_line(const str& entry, const leg_cdr& v)
{
    // host, port and the format, split at runs of ':'; later ':' belong to
    // the format.
    str parts[2];
    const char* p = str_peek(entry);
    const int n = string_length(entry);
    int i = 0;
    for (int f = 0; f < 3 && i <= n; f++) {
        int begin = i;
        while (i < n && p[i] != ':')
            i++;
        if (f > 0)
            parts[f - 1] = substr(entry, begin, i - begin);
        while (i < n && p[i] == ':')
            i++;
        // If the entry ends early, the parts not reached stay empty, and i at n leaves the format
        // empty so that the setting is used.
        if (f == 2 || i >= n)
            break;
    }
    str host = trim_left_char(parts[0], '/');
    int port = to_int(parts[1]);
    str format = i < n ? substr_from(entry, i) : str();
    if (string_is_empty(format))
        format = ctrl_read_registry(SETTING_CDR_FORMAT);
    if (call_log_wanted(LOG_SOAP, 8, v.domain)) {
        str line;
        str_format(line, "The cdr format string is %s", 1, format_arg_string(format));
        call_log(LOG_SOAP, 8, v.domain, line, str());
    }
    str text = expand_cdr_format(format, v);
    if (call_log_wanted(LOG_SOAP, 9, v.domain)) {
        str line;
        str_format(line, "SOAP: Send CDR to %s:%d", 2, format_arg_string(host), format_arg_int(port));
        call_log(LOG_SOAP, 9, v.domain, line, text);
    }
    // Added after the log call, so the logged text does not carry it, and after the expansion,
    // which would have turned it into blanks.
    append_cstr(text, "\r\n");
    plain_client_connect(v.domain, host, port, text);
}

namespace {

bool has_csv_ending(const str& name)
{
    str tail = to_lower(str_right(name, 4));
    return string_length(name) >= 4 && (equals_cstr(tail, ".csv") || equals_cstr(tail, ".txt"));
}

// Compares whole parts between slashes, so a name such as "a..b.csv" passes while ".." at the
// start, in the middle or at the end is found.
bool climbs_out(const str& path)
{
    int start = 0;
    const int n = string_length(path);
    // Runs one step past the end, because no '/' follows the last part. The test i < n comes first
    // and keeps the character from being read there.
    for (int i = 0; i <= n; i++) {
        if (i < n && string_char_at(path, i) != '/')
            continue;
        if (i - start == 2 && string_char_at(path, start) == '.' && string_char_at(path, start + 1) == '.')
            return true;
        start = i + 1;
    }
    return false;
}

} // namespace

void write_cdr_file_line(const str& rest, const leg_cdr& v, bool domain_entry, bool absolute_entry)
{
    str name = has_csv_ending(rest) ? rest : ctrl_read_registry(SETTING_CDR_FILE_NAME);
    // Applies to the setting's name alone, since rest is taken only with an ending: "$c/$m"
    // becomes "$c/$m.csv". An empty name stays empty and is refused below.
    if (!string_is_empty(name) && !has_csv_ending(name))
        append_cstr(name, ".csv");
    // Expanded before the checks, so that they see the final path, including whatever the domain's
    // name brought in.
    str path = expand_cdr_file_name(name, str_from_int(v.domain), get_domain_timezone(v.domain));
    // A domain administrator sets cdr_adr: its names stay below the working
    // directory.
    bool refused = string_is_empty(path) || climbs_out(path) ||
                   (domain_entry && (absolute_entry || string_char_at(path, 0) == '/'));
    if (refused) {
        if (call_log_wanted(LOG_APP, 8, v.domain))
            call_log(LOG_APP, 8, v.domain, S("CDR URL: File location is not configured properly"),
                     str());
        return;
    }
    format_cdr_fields(path, cdr_text_line(v));
}

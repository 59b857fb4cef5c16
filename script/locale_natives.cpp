// Locale, time, page, audio and provisioning natives of system: lang,
// getPage, hasAudioFile, addAudioFile, date, timeZone and pnpFile. None
// throws for bad input; each falls back to empty text, false or zeros.
#include <sys/time.h>

#include "calls/script_services.h"
#include "config/accounts.h"
#include "config/audio_languages.h"
#include "config/config_hooks.h"
#include "core/file_layer.h"
#include "core/files.h"
#include "core/ip_address.h"
#include "core/timezone.h"
#include "runtime/clock.h"
#include "script/natives.h"
#include "script/values.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

// A number is the domain id; anything else a name.
static int domain_of(duk_context* ctx, int index)
{
    if (duk_is_number(ctx, index))
        return duk_get_int(ctx, index);
    return find_domain(js_get_string(ctx, index));
}

// The translation file of a page: "g" for none, else the name without its
// extension.
static str translation_key(const str& name)
{
    if (string_is_empty(name))
        return str_from_cstr("g");
    int dot = find_last(name, str_from_cstr("."));
    return dot < 0 ? name : str_left(name, dot);
}

duk_ret_t js_natives::lang(duk_context* ctx)
{
    str language = js_get_string(ctx, 0);
    str key = translation_key(js_get_string(ctx, 1));
    str entry = js_get_string(ctx, 2);
    str text;
    if (config_hooks.translate != nullptr)
        text = config_hooks.translate(key, entry, language);
    js_push_str(ctx, text);
    return 1;
}

duk_ret_t js_natives::getPage(duk_context* ctx)
{
    str name = js_get_string(ctx, 0);
    int domain = domain_of(ctx, 1);
    int account = find_account(domain, js_get_string(ctx, 2));
    str timestamp;
    js_push_str(ctx, find_file(name, timestamp, domain, account));
    return 1;
}

// Exactly a folder "audio_..." and a file name in it, separated by "/" or
// a backslash (the file layer reads both as "/"): scripts reach the
// top-level audio folders and nothing else ("." and ".." are no file
// names, and a NUL byte would cut the path short).
static bool is_audio_path(const str& path)
{
    std::vector<str> parts;
    int start = 0;
    int n = string_length(path);
    for (int i = 0; i <= n; i++) {
        int c = i < n ? string_char_at(path, i) : '/';
        if (c == '/' || c == '\\') {
            parts.push_back(substr(path, start, i - start));
            start = i + 1;
        }
    }
    if (parts.size() != 2 || string_length(parts[0]) < 6 || !equals_cstr(str_left(parts[0], 6), "audio_"))
        return false;
    if (string_is_empty(parts[1]) || equals_cstr(parts[1], ".") || equals_cstr(parts[1], ".."))
        return false;
    return find_char(path, 0) < 0;
}

duk_ret_t js_natives::hasAudioFile(duk_context* ctx)
{
    str path = js_get_string(ctx, 0);
    duk_push_boolean(ctx, is_audio_path(path) && file_exists(path));
    return 1;
}

duk_ret_t js_natives::addAudioFile(duk_context* ctx)
{
    str path = js_get_string(ctx, 0);
    if (!is_audio_path(path))
        return 0;
    write_file(js_get_string(ctx, 1), path);
    // A new tone or prompt language becomes selectable at once.
    int slash = string_length(path) - 1;
    while (slash >= 0 && string_char_at(path, slash) != '/' && string_char_at(path, slash) != '\\')
        slash--;
    str file = substr_from(path, slash + 1);
    if (equals_cstr(file, "ringback.wav") || equals_cstr(file, "bi_1.wav"))
        scan_audio_folders();
    return 0;
}

// Seconds are read as a number, not a 32-bit integer, so times after
// January 2038 come out right.
duk_ret_t js_natives::date(duk_context* ctx)
{
    int n = duk_get_top(ctx);
    str zone = n > 0 ? js_get_string(ctx, 0) : str();
    int64_t seconds = 0;
    int milliseconds = 0;
    if (n < 2) {
        uint64_t now_ms = time_now();
        seconds = static_cast<int64_t>(now_ms / 1000);
        milliseconds = static_cast<int>(now_ms % 1000);
    } else {
        double value = duk_get_number(ctx, 1);
        seconds = value == value && value > -9.2e18 && value < 9.2e18 ? static_cast<int64_t>(value) : 0;
    }
    // An unknown zone reads as GMT; without GMT every field is 0.
    local_time t = get_localtime3(seconds, zone);
    if (t.year == 0)
        milliseconds = 0;
    static const char* const names[] = { "year", "month", "day", "hours", "minutes", "seconds", "wday", "week" };
    const int32_t values[] = { t.year, t.month, t.day, t.hours, t.minutes, t.seconds, t.wday, t.week };
    duk_push_object(ctx);
    for (int i = 0; i < 8; i++)
        js_put_prop_int_cname(ctx, -1, names[i], values[i]);
    js_put_prop_int_cname(ctx, -1, "milliseconds", milliseconds);
    return 1;
}

duk_ret_t js_natives::timeZone(duk_context* ctx)
{
    int n = duk_get_top(ctx);
    if (n == 0) {
        js_push_str(ctx, get_system_timezone());
        return 1;
    }
    int domain = domain_of(ctx, 0);
    if (n == 1) {
        js_push_str(ctx, get_domain_timezone(domain));
        return 1;
    }
    int account = 0;
    if (duk_is_number(ctx, 1)) {
        int id = duk_get_int(ctx, 1);
        account = account_domain(id) == domain ? id : 0;
    } else {
        account = find_account(domain, js_get_string(ctx, 1));
    }
    // An account that resolves to nothing gets the system's zone.
    js_push_str(ctx, account == 0 ? get_system_timezone() : domain_account_timezone(domain, account));
    return 1;
}

duk_ret_t js_natives::pnpFile(duk_context* ctx)
{
    if (!duk_is_object(ctx, 0) || duk_is_function(ctx, 0) || duk_is_array(ctx, 0)) {
        duk_push_string(ctx, "");
        return 1;
    }
    str file_name = js_get_prop_string(ctx, 0, "filename");
    str encoding = js_get_prop_string_default(ctx, 0, "encoding", str_from_cstr("ascii"));
    int domain = 0;
    if (duk_get_prop_string(ctx, 0, "domain"))
        domain = duk_is_number(ctx, -1) ? duk_get_int(ctx, -1) : find_domain(js_get_string(ctx, -1));
    duk_pop(ctx);
    std::map<str, str> attributes;
    if (duk_get_prop_string(ctx, 0, "attributes") && duk_is_object(ctx, -1)) {
        duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
        while (duk_next(ctx, -1, 1)) {
            str name = js_get_string(ctx, -2);
            str value = js_get_string(ctx, -1);
            if (equals_cstr(name, "ip")) {
                attributes[name] = parse_ip_address(value);
            } else {
                attributes[name] = value;
                if (equals_cstr(name, "mac")) {
                    int row = find_row(macs, macs_adr.name, value);
                    str rps = row != 0 ? get(macs, row, macs_rps) : str();
                    if (!string_is_empty(rps))
                        attributes[str_from_cstr("rps")] = rps;
                }
            }
            duk_pop_2(ctx);
        }
        duk_pop(ctx);
    }
    duk_pop(ctx);
    std::vector<str> names;
    if (duk_get_prop_string(ctx, 0, "users") && duk_is_array(ctx, -1)) {
        duk_size_t count = duk_get_length(ctx, -1);
        for (duk_size_t i = 0; i < count; i++) {
            duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(i));
            names.push_back(js_get_string(ctx, -1));
            duk_pop(ctx);
        }
    }
    duk_pop(ctx);
    if (string_is_empty(file_name)) {
        duk_push_string(ctx, "");
        return 1;
    }
    std::vector<int> accounts;
    for (const str& name : names)
        if (int account = find_account(domain, name))
            accounts.push_back(account);
    str timestamp;
    str text = find_file(file_name, timestamp, domain, 0);
    str out;
    if (script_service_hooks.pnp_expand_template != nullptr) {
        std::map<str, int> counters;
        out = script_service_hooks.pnp_expand_template(domain, text, file_name, encoding, accounts,
                                                       attributes, 0, counters);
    }
    js_push_str(ctx, out);
    return 1;
}

// REST, file and utility natives of system: restApi and the answers to
// waiting REST requests, findUser, readFile/writeFile/deleteFile, format,
// the data-URL pair, resource, macInfo, pbxAddress, reload and version.
// None raises for a wrong argument except where the engine's TypeError is
// the contract (writeFile's content, pbxAddress without an object).
#include <set>
#include <stdexcept>

#include "calls/control/call_hooks.h"
#include "calls/script_services.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "net/interfaces.h"
#include "runtime/log.h"
#include "runtime/version.h"
#include "script/engine.h"
#include "script/hooks.h"
#include "script/natives.h"
#include "script/values.h"

// --- REST -----------------------------------------------------------------------

duk_ret_t js_natives::restApi(duk_context* ctx)
{
    // Functions count as objects for the engine and need their own test. Returning 0 gives the
    // script undefined, so restApi(3) is told apart from a request whose reply is empty.
    if (!duk_is_object(ctx, 0) || duk_is_function(ctx, 0))
        return 0;
    str domain_name = js_get_prop_string_default(ctx, 0, "domain", S("localhost"));
    str method = js_get_prop_string_default(ctx, 0, "method", S("GET"));
    str path = js_get_prop_string(ctx, 0, "path");
    str body = js_get_prop_string(ctx, 0, "body");
    str content_type = js_get_prop_string(ctx, 0, "content-type");
    str host = js_get_prop_string(ctx, 0, "hostname");
    str query = js_get_prop_string(ctx, 0, "args");
    int domain = find_domain(domain_name);
    // The outer test avoids formatting a line nobody wants. The global and the domain log are then
    // asked separately, as either may be enabled without the other.
    if (log_wanted(LOG_SCRIPT, 8, domain)) {
        str line;
        str_format2(line, "REST API: %s %s", format_arg_string(method), format_arg_string(path));
        if (log_enabled(LOG_SCRIPT, 8))
            log_add_message_global(LOG_SCRIPT, 8, domain, line, body);
        if (domain > 0 && log_enabled_domain(LOG_SCRIPT, 8, domain))
            log_add_message_domain(LOG_SCRIPT, 8, domain, line, body);
    }
    str reply;
    {
        connection c; // detached: no socket, never in the connection map
        connection_init(c);
        try {
            // Without a dispatcher the request is not an error: the reply stays empty and the
            // script gets "".
            if (script_service_hooks.rest_dispatch_as_admin != nullptr)
                script_service_hooks.rest_dispatch_as_admin(c, method, path, body, content_type, host, query);
        } catch (const std::runtime_error&) {
            // This clause must stand before the next one: runtime_error derives from
            // std::exception and would otherwise be logged there and swallowed.
            throw; // an engine error belongs to the engine
        } catch (const std::exception&) {
            // The exception ends here. Control goes on below, and the script receives whatever the
            // reply held at that point.
            if (log_enabled(LOG_SCRIPT, 1))
                log_add_message_global(LOG_SCRIPT, 1, 0, S("REST API threw exception"), path);
        }
        // Copied out before the connection is destroyed, since the push happens after the block
        // has ended.
        reply = c.rest_reply;
        connection_destroy(c);
    }
    js_push_str(ctx, reply);
    return 1;
}

// Connections whose request was handed to a script and waits for its one
// answer. Ids are never reused, so a stale entry cannot answer a later
// connection; entries of connections that closed unanswered are pruned.
static std::set<int32_t>& waiting_answers()
{
    // One set shared by js_expect_answer, which adds ids, and answer_waiting_request, which uses
    // them up.
    static std::set<int32_t> waiting;
    return waiting;
}

// Allows one answer for the connection. It has to run before the script calls back, or the answer
// is dropped as one nobody waits for.
void js_expect_answer(int32_t connection_id)
{
    std::set<int32_t>& waiting = waiting_answers();
    // Pruning walks the whole set, so it starts only at 1024 entries; below that a call costs one
    // insert. Entries of open connections stay, so 1024 is a threshold for cleaning and not an
    // upper limit.
    if (waiting.size() >= 1024)
        for (auto i = waiting.begin(); i != waiting.end();)
            i = find_connection(*i) == nullptr ? waiting.erase(i) : std::next(i);
    // A set holds an id once, so registering the same connection twice still allows only one
    // answer.
    waiting.insert(connection_id);
}

// Common body of both callbacks. The script always gets undefined, whether its answer was sent,
// dropped or malformed; only an answer nobody waits for leaves a log line. The id must be a real
// number: the string '12' is ignored.
static duk_ret_t answer_waiting_request(duk_context* ctx)
{
    if (duk_get_top(ctx) < 2 || !duk_is_number(ctx, 0) || !duk_is_string(ctx, 1))
        return 0;
    int32_t id = js_to_int32(duk_get_number(ctx, 0));
    // Looked up before the waiting set is touched, so the entry of a closed connection remains
    // until js_expect_answer prunes it.
    connection* c = find_connection(id);
    if (c == nullptr)
        return 0; // closed meanwhile
    // erase() returns the number of removed entries, so testing and using up the permission are
    // one step. A second answer for the same id finds 0 and is dropped.
    if (waiting_answers().erase(id) == 0) {
        if (log_enabled(LOG_SCRIPT, 2)) {
            str line;
            str_format1(line, "REST API: Connection %d waits for no answer, dropped", format_arg_int(id));
            log_add_message_global(LOG_SCRIPT, 2, 0, line, empty_str);
        }
        return 0;
    }
    // The script's text goes out as it stands, under status 200 and a JSON content type; it is not
    // parsed here, so producing valid JSON is up to the script.
    if (script_service_hooks.send_rest_response != nullptr)
        script_service_hooks.send_rest_response(*c, 200, S("Ok"), S("application/json"), js_get_string(ctx, 1));
    return 0;
}

duk_ret_t js_natives::restApiCallback(duk_context* ctx)
{
    return answer_waiting_request(ctx);
}

// Uses the same waiting set as restApiCallback, so an answer given through either name uses up the
// connection's single entry.
duk_ret_t js_natives::guestLoginCallback(duk_context* ctx)
{
    return answer_waiting_request(ctx);
}

// Expects a numeric domain id and then the user as a string. Other argument types are not
// converted: findUser('localhost', 'x') gives 0, the same as a user that is not found.
duk_ret_t js_natives::findUser(duk_context* ctx)
{
    int account = 0;
    if (duk_get_top(ctx) >= 2 && duk_is_number(ctx, 0) && duk_is_string(ctx, 1))
        account = find_account(js_to_int32(duk_get_number(ctx, 0)), js_get_string(ctx, 1));
    duk_push_int(ctx, account);
    return 1;
}

// --- files ------------------------------------------------------------------------

// Names come from scripts that may pass on a provider's answer, so they
// stay inside the working directory: no absolute path, no ".." segment.
static bool file_name_allowed(const str& path)
{
    // The empty test has to come first, because the other one reads the first character. Callers
    // pass the name through normalize_path beforehand, which turns "..\x" into "../x", so looking
    // for '/' is enough here.
    if (string_is_empty(path) || str_data(path)[0] == '/') {
        if (log_enabled(LOG_SCRIPT, 2)) {
            str line;
            str_format1(line, "Script: File name %s refused (outside the working directory)",
                        format_arg_string(path));
            log_add_message_global(LOG_SCRIPT, 2, 0, line, empty_str);
        }
        return false;
    }
    // Walks the name segment by segment. "a/../b" yields "a" and then "..", and is refused even
    // though it would resolve inside; "a..b" passes, since only a whole segment equal to ".."
    // counts.
    str rest = path;
    for (;;) {
        int slash = find_char(rest, '/');
        str segment = slash < 0 ? rest : str_left(rest, slash);
        if (equals_cstr(segment, "..")) {
            if (log_enabled(LOG_SCRIPT, 2)) {
                str line;
                str_format1(line, "Script: File name %s refused (outside the working directory)",
                            format_arg_string(path));
                log_add_message_global(LOG_SCRIPT, 2, 0, line, empty_str);
            }
            return false;
        }
        // The last segment has no slash after it. A name ending in '/' leaves an empty rest, which
        // is checked as one more segment and ends the loop here.
        if (slash < 0)
            return true;
        rest = substr_from(rest, slash + 1);
    }
}

duk_ret_t js_natives::readFile(duk_context* ctx)
{
    str path = normalize_path(js_get_string(ctx, 0));
    // A refused name reads as an empty string, just like a missing file; only the log line tells
    // the script's owner which it was.
    js_push_str(ctx, file_name_allowed(path) ? read_file(path, true) : str());
    return 1;
}

duk_ret_t js_natives::writeFile(duk_context* ctx)
{
    str path = normalize_path(js_get_string(ctx, 0));
    // Fetched before the name is judged and before the file is opened, so content of a wrong type
    // raises its TypeError without creating or truncating anything.
    str content = js_get_string_or_buffer(ctx, 1);
    if (file_name_allowed(path))
        write_file(content, path);
    return 0;
}

duk_ret_t js_natives::deleteFile(duk_context* ctx)
{
    str path = normalize_path(js_get_string(ctx, 0));
    if (file_name_allowed(path))
        remove_file(path, true);
    return 0;
}

// --- texts --------------------------------------------------------------------------

duk_ret_t js_natives::format(duk_context* ctx)
{
    int n = duk_get_top(ctx);
    // A format text without arguments gives "", not the text itself, so format('%d') never meets
    // an unfilled slot.
    if (n < 2) {
        duk_push_string(ctx, "");
        return 1;
    }
    std::vector<int> slots;
    // Starts at 1 because argument 0 is the format text. The slot kind follows the type of the
    // script value, not the letter in the format: true prints as "true" under %s, 2.9 is cut to 2,
    // and an object becomes an empty string.
    for (int i = 1; i < n; i++) {
        if (duk_is_boolean(ctx, i))
            slots.push_back(format_arg_bool_slot(duk_get_boolean(ctx, i) != 0));
        else if (duk_is_number(ctx, i))
            slots.push_back(format_arg_int_slot(js_to_int32(duk_get_number(ctx, i))));
        else
            slots.push_back(format_arg_str_copy(js_get_string(ctx, i)));
    }
    str out;
    str_format_list(out, js_get_string(ctx, 0), slots);
    js_push_str(ctx, out);
    return 1;
}

duk_ret_t js_natives::decodeDataUrl(duk_context* ctx)
{
    str text = js_get_string(ctx, 0);
    int comma = find_char(text, ',');
    if (comma < 0)
        return 0;
    // For "data:image/png;base64,iVBORw==" the part before the comma splits at ':' into "data" and
    // "image/png;base64", and the latter at ';' into the type and the encoding.
    std::vector<str> head = split(str_left(text, comma), ':');
    if (head.size() < 2 || !equals_cstr(head[0], "data"))
        return 0;
    std::vector<str> type = split(head[1], ';');
    // The encoding must follow the type directly. With "text/plain;charset=utf-8;base64" the
    // second part is the charset, so the result is undefined.
    if (type.size() < 2 || !equals_cstr(type[1], "base64"))
        return 0;
    str content = base64_decode(substr_from(text, comma + 1));
    // Empty content counts as a failure too, so a well-formed URL carrying no bytes also gives
    // undefined.
    if (string_is_empty(content) || string_is_empty(type[0]))
        return 0;
    duk_push_object(ctx);
    js_push_buffer(ctx, content);
    // The buffer lies on top of the object, hence -2. Storing it pops it, which puts the object
    // back on top for the -1 in the next call.
    duk_put_prop_string(ctx, -2, "content");
    js_put_prop_string(ctx, -1, "type", type[0]);
    return 1;
}

duk_ret_t js_natives::encodeDataUrl(duk_context* ctx)
{
    // Bytes are content too (a PNG from pngSerialize).
    str content = duk_is_buffer_data(ctx, 0) ? js_get_buffer(ctx, 0) : js_get_string(ctx, 0);
    str out;
    // The largest int as second argument keeps the base64 text on one line however long it is, as
    // a data URL needs.
    str_format2(out, "data:%s;base64,%s", format_arg_string(js_get_string(ctx, 1)),
                format_arg_string(base64_encode(content, 0x7fffffff)));
    js_push_str(ctx, out);
    return 1;
}

// --- statistics and host facts ---------------------------------------------------------

duk_ret_t js_natives::resource(duk_context* ctx)
{
    str kind = js_get_string(ctx, 0);
    // The position of the series name depends on the kind: ('domain', id or name, series), but
    // ('system', series). A kind other than "domain" is treated as the system scope.
    int scope = STATS_SCOPE_SYSTEM, id = 0, name_index = 1;
    if (equals_cstr(kind, "domain")) {
        scope = STATS_SCOPE_DOMAIN;
        id = duk_is_number(ctx, 1) ? js_to_int32(duk_get_number(ctx, 1)) : find_domain(js_get_string(ctx, 1));
        name_index = 2;
    }
    str name = js_get_string(ctx, name_index);
    // The one series answered with a buffer instead of an object; without the chart service the
    // buffer is empty.
    if (equals_cstr(name, "mos")) {
        str chart = web_service_hooks.quality_chart != nullptr ? web_service_hooks.quality_chart(scope, id) : str();
        js_push_buffer(ctx, chart);
        return 1;
    }
    std::vector<int32_t> values;
    if (web_service_hooks.stats_series_json != nullptr) {
        json_value series;
        json_parse(series, web_service_hooks.stats_series_json(scope, id, name));
        if (series.kind == JSON_ARRAY)
            for (uint32_t i = 0; i < json_array_size(series); i++)
                values.push_back(js_to_int32(json_array_at(series, i).number));
    }
    // A missing service, an answer that is no array and an empty array all end here, so scripts
    // find 240 points of zero and need no special case.
    if (values.empty())
        values.assign(240, 0);
    // Starting at 0 means that a series of negative values reports 0 as its maximum.
    int32_t max = 0;
    for (int32_t v : values)
        max = v > max ? v : max;
    duk_push_object(ctx);
    js_push_int_array(ctx, values);
    duk_put_prop_string(ctx, -2, "data");
    js_put_prop_int_cname(ctx, -1, "max", max);
    return 1;
}

duk_ret_t js_natives::macInfo(duk_context* ctx)
{
    js_push_str(ctx, get_mac_info());
    return 1;
}

duk_ret_t js_natives::pbxAddress(duk_context* ctx)
{
    // Raises the TypeError for a missing or non-object argument before any other work is done.
    duk_require_object(ctx, 0);
    int domain = find_domain(js_get_prop_string_default(ctx, 0, "domain", S("localhost")));
    str host;
    if (call_hooks.pbx_host_for_domain != nullptr)
        host = call_hooks.pbx_host_for_domain(domain, S("8.8.8.8"));
    js_push_str(ctx, host);
    return 1;
}

duk_ret_t js_natives::reload(duk_context* ctx)
{
    // Loads into the calling script's own context, so what the file defines becomes visible to the
    // caller.
    js_load_file_by_name(ctx, js_get_string(ctx, 0));
    return 0;
}

duk_ret_t js_natives::version(duk_context* ctx)
{
    // The build date comes as "YYYY-MM-DD hh:mm:ss".
    static const char* const months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    str date = str_from_cstr(telsrvd_build_date);
    // For "2031-03-07 10:00:00" the two characters at 5 give month 3 and those at 8 give day 7, so
    // the build reads "Mar 7 2031" without a leading zero.
    int month = to_int(substr(date, 5, 2));
    str build;
    // The range test guards the table index; with a date that does not parse, build stays empty.
    if (month >= 1 && month <= 12)
        str_format3(build, "%s %d %s", format_arg_cstr(months[month - 1]), format_arg_int(to_int(substr(date, 8, 2))),
                    format_arg_string(str_left(date, 4)));
    duk_push_object(ctx);
    js_put_prop_string(ctx, -1, "version", str_from_cstr(telsrvd_version));
    js_put_prop_string(ctx, -1, "arch", str_from_cstr(telsrvd_system_tag));
    js_put_prop_string(ctx, -1, "build", build);
    return 1;
}

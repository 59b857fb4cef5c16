/*
 * Decides from HTTP check results whether this standby stays passive or takes over from its
 * primary. With a positive interval, loading or saving the settings arms a timer, which sends one
 * request per tick to the primary or, while verifying, to the reference host. The completion finds
 * its way back through the number in its tag and moves the state. A switch to verifying sends
 * nothing by itself; it changes what the next tick asks. Settings, state, failure count and
 * request number are globals shared by all these steps.
 */
#include "services/failover.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "calls/control/call_hooks.h"
#include "calls/messaging/trunk_commands.h"
#include "config/trunk_loader.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/format.h"
#include "core/records.h"
#include "core/resultset.h"
#include "core/store_hooks.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "formats/xml.h"
#include "net/web_client.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/timer.h"
#include "store/schema_tables.h"
#include "store/table_search.h"

failover_config failover_settings;
int failover_state = FAILOVER_STARTING;
int failover_failure_count = 0;

namespace {

const char* const settings_file = "telsrvd-failover.xml";
// Indexed by failover_state, so the order has to follow failover_state_number.
const char* const state_names[] = { "starting", "waiting", "verifying", "failover" };

timeout failover_timer;
int generation = 0;
// Started as a standby whose database is not loaded yet.
bool unloaded_standby = false;

void log_line(int level, const str& text)
{
    if (log_enabled(LOG_GENERAL, level))
        log_add_message_global(LOG_GENERAL, level, 0, text, empty_str);
}

void log_count(const char* pattern, int count, int of)
{
    if (!log_enabled(LOG_GENERAL, 1))
        return;
    str line;
    str_format2(line, pattern, format_arg_int(count), format_arg_int(of));
    log_line(1, line);
}

// Tag "failover 7" with code 408 becomes failover_check_result(7, 408). A tag that is only the
// prefix, or begins otherwise, is dropped.
void check_completed(const str& tag, const str&, const str&, int code, const str&, const header_list&)
{
    static const str prefix = S("failover ");
    int n = string_length(prefix);
    if (string_length(tag) <= n || !equals(str_left(tag, n), prefix))
        return;
    failover_check_result(to_int(substr_from(tag, string_length(prefix))), code);
}

void request(const str& url)
{
    // Raised before the tag is built, so the tag carries the new number and answers to earlier
    // requests no longer match.
    generation++;
    str tag = S("failover ");
    append(tag, str_from_int(generation));
    http_client_request_url(0, tag, url, check_completed);
}

} // namespace

void failover_load_config()
{
    failover_state = FAILOVER_STARTING;
    str text = read_file(S(settings_file), true);
    // A missing or empty file leaves the settings and the timer alone; only the state has been set
    // back.
    if (string_is_empty(text))
        return;
    xml_node root;
    xml_parse(root, text, XML_DOCUMENT);
    // The root's children by name, decoded; a repeated name's last wins.
    std::map<str, str> values;
    for (const xml_node& c : xml_children(root))
        values[c.name] = xml_text_unescaped(c);
    auto value_of = [&](const char* name) {
        auto it = values.find(S(name));
        return it == values.end() ? str() : it->second;
    };
    // Interval and Failures are taken even when their elements are missing, and then become 0,
    // while the three texts keep their old values. A file that gives no elements thus switches
    // failover off.
    failover_settings.interval = to_int(value_of("Interval"));
    failover_settings.failures = to_int(value_of("Failures"));
    if (values.count(S("Primary")) != 0)
        failover_settings.primary = value_of("Primary");
    if (values.count(S("Validate")) != 0)
        failover_settings.validate = value_of("Validate");
    if (values.count(S("ActionUrl")) != 0)
        failover_settings.action = value_of("ActionUrl");
    unloaded_standby = failover_settings.interval > 0;
    failover_schedule_check();
}

void failover_save_config()
{
    str out;
    str_format5(out,
                "<?xml version=\"1.0\"?>\n<Failover>\n  <Interval>%d</Interval>\n  <Failures>%d</Failures>\n"
                "  <Primary>%m</Primary>\n  <Validate>%m</Validate>\n  <ActionUrl>%m</ActionUrl>\n</Failover>\n",
                format_arg_int(failover_settings.interval), format_arg_int(failover_settings.failures),
                format_arg_string(failover_settings.primary), format_arg_string(failover_settings.validate),
                format_arg_string(failover_settings.action));
    // The action request may hold a password: a new file is made for the
    // owner only, and write_file keeps an existing file's mode.
    if (access(settings_file, F_OK) != 0) {
        int fd = open(settings_file, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0)
            close(fd);
    }
    write_file(out, S(settings_file));
    failover_schedule_check();
}

str failover_state_json()
{
    // A number outside 0 to 3 is shown as "starting" rather than read past the end of state_names.
    int state = failover_state >= 0 && failover_state <= 3 ? failover_state : 0;
    // The action goes in unquoted through %s, so it has to be a JSON object itself; an empty text
    // would break the document.
    str action = string_is_empty(failover_settings.action) ? S("{}") : failover_settings.action;
    str out;
    str_format6(out, "{\"interval\":%d,\"failures\":%d,\"primary\":%j,\"validate\":%j,\"actionurl\":%s,\"state\":%j}",
                format_arg_int(failover_settings.interval), format_arg_int(failover_settings.failures),
                format_arg_string(failover_settings.primary), format_arg_string(failover_settings.validate),
                format_arg_string(action), format_arg_string(str_from_cstr(state_names[state])));
    return out;
}

// Changes only the settings present in the body. Numbers have to come as strings: "30" is taken, a
// bare 30 is ignored.
void failover_set_config(const str& body)
{
    json_value v;
    json_parse(v, body);
    if (json_has_string(v, S("interval")))
        failover_settings.interval = to_int(json_get_string(v, S("interval")));
    if (json_has_string(v, S("failures")))
        failover_settings.failures = to_int(json_get_string(v, S("failures")));
    if (json_has_string(v, S("primary")))
        failover_settings.primary = json_get_string(v, S("primary"));
    if (json_has_string(v, S("validate")))
        failover_settings.validate = json_get_string(v, S("validate"));
    if (json_has_object(v, S("actionurl"))) {
        // The object is rebuilt and replaces the old one whole: {"url":"x","n":5} is stored as
        // {"n":"","url":"x"}.
        const json_value& a = json_get_object(v, S("actionurl"));
        // Members come in key order; a value that is no string is written
        // empty.
        str action = S("{");
        const json_member* members = json_object_members(a);
        for (uint32_t i = 0; i < json_object_size(a); i++) {
            const json_member& m = members[i];
            str member;
            str_format2(member, "%j:%j", format_arg_string(json_member_name(m)),
                        format_arg_string(m.value.kind == JSON_STRING ? json_string(m.value) : str()));
            if (i > 0)
                append_char(action, ',');
            append(action, member);
        }
        append_char(action, '}');
        failover_settings.action = action;
    }
    if (unloaded_standby && failover_settings.interval <= 0)
        log_line(2, S("Failover switched off before a take-over: the database is loaded at the next start"));
    failover_save_config();
}

void failover_schedule_check()
{
    if (failover_settings.interval <= 0) {
        log_line(5, S("Clear failover checking"));
        clear(failover_timer);
        return;
    }
    if (log_enabled(LOG_GENERAL, 5)) {
        str line;
        str_format1(line, "Check failover every %ds", format_arg_int(failover_settings.interval));
        log_line(5, line);
    }
    callback(failover_timer, ctrl_timer_queue, seconds_to_ns(failover_settings.interval),
             callback_argument_void(failover_check_timer));
}

void failover_check_timer()
{
    log_line(9, S("Check failover"));
    // After a take-over neither branch applies: the timer keeps ticking but sends nothing.
    if (failover_state == FAILOVER_STARTING || failover_state == FAILOVER_WAITING)
        request(failover_settings.primary);
    else if (failover_state == FAILOVER_VERIFYING)
        request(failover_settings.validate);
    // The next tick does not wait for the answer. Its request raises the number, so an answer
    // slower than the interval no longer counts.
    if (failover_settings.interval > 0)
        callback(failover_timer, ctrl_timer_queue, seconds_to_ns(failover_settings.interval),
                 callback_argument_void(failover_check_timer));
}

void failover_check_result(int request_generation, int status)
{
    // Only the answer to the latest request counts; every request is made
    // for the state it was made in, and a new one supersedes it.
    if (request_generation != generation)
        return;
    // Uses the number up, so the same completion arriving twice is counted once.
    generation++;
    // Only 408 and 500 count as a failed check. Another status, 404 or 503 for instance, is taken
    // as a sign that the host is reachable.
    bool failed = status == 408 || status == 500;
    if (failover_state == FAILOVER_VERIFYING) {
        // With the reference failing as well, the fault may lie on this side. The count starts at
        // 0 again, so a full run of primary failures is needed before the next verification.
        if (failed) {
            log_line(1, S("Reference host check failed, no failover action triggered"));
            failover_failure_count = 0;
            failover_state = FAILOVER_WAITING;
        } else {
            log_line(1, S("Reference host check succeeded, starting failover"));
            // Set before the take-over runs, so that code called from it already gets false from
            // failover_not_taken_over.
            failover_state = FAILOVER_TAKEN_OVER;
            failover_take_over();
        }
        return;
    }
    if (failover_state != FAILOVER_STARTING && failover_state != FAILOVER_WAITING)
        return;
    if (failed) {
        failover_failure_count++;
        // With failures at 5, the first four log 1/5 to 4/5 and the fifth moves to verifying. A
        // setting of 1, 0 or less verifies after the first failure.
        if (failover_failure_count < failover_settings.failures) {
            log_count("Primary host check failed %d/%d", failover_failure_count, failover_settings.failures);
        } else {
            log_line(1, S("Primary host check failed, starting to verify with reference server"));
            failover_state = FAILOVER_VERIFYING;
        }
        return;
    }
    failover_failure_count = 0;
    if (failover_state == FAILOVER_STARTING) {
        log_line(3, S("Primary server is available, starting to monitor"));
        failover_state = FAILOVER_WAITING;
    }
}

void failover_take_over()
{
    // From here on failover_configured depends on the interval alone.
    unloaded_standby = false;
    if (store_hooks.load_database != nullptr)
        store_hooks.load_database();
    // The SIP side learned no trunks while the table was empty: each is
    // set up first, then registered again.
    for (int trunk : all_rows(trunks)) {
        load_trunk(trunk);
        post_reregister_trunk(str_from_int(trunk));
    }
    if (call_hooks.send_action_url != nullptr)
        call_hooks.send_action_url(0, failover_settings.action, {});
}

// The second half keeps the answer true for a standby that was switched off before its take-over,
// as its tables are still unloaded.
bool failover_configured() { return failover_settings.interval > 0 || unloaded_standby; }

bool failover_not_taken_over() { return failover_state != FAILOVER_TAKEN_OVER; }

int failover_request_generation() { return generation; }

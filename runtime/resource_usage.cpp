// Resource-usage scopes and the crash location.
#include "runtime/resource_usage.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/format.h"
#include "core/pool.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/startup_options.h"

const char reboot_file_name[] = "reboot.txt";

str current_scope_label;
bool resource_stats_enabled = false;
std::map<str, uint64_t> resource_stats;

// A scope stores only its start readings and resource_usage_end subtracts them from new ones, so
// both must come from the same source; swapping sources while a scope is open mixes unrelated
// counters.
static uint64_t (*scope_bytes_taken)() = pool_sys_bytes_taken;
static int64_t (*scope_clock)() = clock_now_ns;

void resource_usage_set_sources(uint64_t (*bytes_taken)(), int64_t (*clock)())
{
    scope_bytes_taken = bytes_taken != nullptr ? bytes_taken : pool_sys_bytes_taken;
    scope_clock = clock != nullptr ? clock : clock_now_ns;
}

void resource_usage_begin(resource_usage& scope, const str& label)
{
    resource_usage_begin2(scope, label, str());
}

void resource_usage_begin2(resource_usage& scope, const str& label, const str& detail)
{
    scope.label = label;
    current_scope_label = label;
    scope.detail = detail;
    // Kept signed because the counter can fall during a scope. It is not per scope either: an
    // outer scope's figure includes what nested scopes added.
    scope.start_bytes = static_cast<int64_t>(scope_bytes_taken());
    // With the threshold off the clock is not read, and the 0 tells resource_usage_end that there
    // is no start to measure from.
    scope.start_time = log_time_threshold > 0 ? scope_clock() : 0;
    // Every scope start replaces the record, so after a crash it names the
    // last work that began.
    if (log_location) {
        str text;
        // %j supplies the quotes and escapes the label, so the template has none around it.
        str_format1(text, "{\"reason\":\"crash\",\"location\":%j}", format_arg_string(label));
        write_file(text, str_from_cstr(reboot_file_name));
    }
}

static void report(const resource_usage& scope, const str& line)
{
    str attachment;
    if (!string_is_empty(scope.detail))
        resource_usage_detail_text(attachment, scope.detail);
    log_add_message_global(LOG_GENERAL, 1, 0, line, attachment);
}

void resource_usage_end(resource_usage& scope)
{
    int64_t added = static_cast<int64_t>(scope_bytes_taken()) - scope.start_bytes;
    // A negative amount becomes a huge unsigned number and the sum wraps back: 7000 followed by
    // -5000 leaves 2000.
    if (resource_stats_enabled)
        resource_stats[scope.label] += static_cast<uint64_t>(added);
    if (log_memory_threshold > 0 && added > log_memory_threshold && log_enabled(LOG_GENERAL, 1)) {
        str line;
        str_format2(line, "Resource usage: %s added %d bytes", format_arg_string(scope.label),
                    format_arg_i64(added));
        report(scope, line);
    }
    // Both tests are needed, since the threshold may be switched on or off while the scope is
    // open.
    if (log_time_threshold > 0 && scope.start_time != 0) {
        int64_t elapsed = ns_diff_ms(scope_clock(), scope.start_time);
        if (elapsed > log_time_threshold && log_enabled(LOG_GENERAL, 1)) {
            str line;
            str_format2(line, "Resource usage: %s ran for %dms", format_arg_string(scope.label),
                        format_arg_i64(elapsed));
            report(scope, line);
        }
    }
    // current_scope_label and the record are left alone, so after a nested scope ends they still
    // name it, not the outer one.
    str_clear(scope.label);
    str_clear(scope.detail);
}

void resource_usage_detail_text(str& out, const str& detail)
{
    int length = string_length(detail);
    // Tested before the bytes are looked at, so long data is never scanned and hex output stays
    // within 8192 characters.
    if (length > 4096) {
        out = str();
        str_format1(out, "(%d bytes)", format_arg_int(length));
        return;
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(detail));
    for (int i = 0; i < length; i++) {
        uint8_t c = p[i];
        // One byte outside the set turns the whole detail into hex, not just that byte: "a", tab,
        // "b" gives 610962.
        if (c != 7 && c != 10 && c != 13 && (c < 32 || c > 127)) {
            out = hex_encode(detail, false);
            return;
        }
    }
    out = detail;
}

void resource_usage_json(str& out)
{
    str inside;
    bool first = true;
    for (const auto& entry : resource_stats) {
        str item;
        str_format2(item, "%j:%d", format_arg_string(entry.first), format_arg_u64(entry.second));
        if (!first)
            append_char(inside, ',');
        append(inside, item);
        first = false;
    }
    out = str();
    // %s, because inside already holds finished JSON members; with no entries the result is {}.
    str_format1(out, "{%s}", format_arg_string(inside));
}

// system.http, setTimeout and clearTimeout, and the completions that call
// the scripts' functions back (see callbacks.h).
#include "script/callbacks.h"

#include <deque>
#include <stdexcept>

#include "core/format.h"
#include "core/str_literal.h"
#include "duktape.h"
#include "net/web_client.h"
#include "runtime/log.h"
#include "runtime/resource_usage.h"
#include "script/engine.h"
#include "script/natives.h"
#include "script/values.h"

// An id is taken only when the request has a callback; it is the key of that function under
// "webclient" in the stash and travels through the client as text.
int32_t js_http_next_id = 1;
// Ids count up from 1, so the 0 that clearTimeout passes on for a non-number argument names no
// timer.
int32_t js_timeout_next_id = 1;
int32_t js_mysql_next_id = 1;

// The timeouts are armed in place as map values. std::map keeps an element at its address while
// others are added or erased, so a vector would not do here.
std::map<int32_t, timeout>& js_timeout_timers()
{
    static std::map<int32_t, timeout> timers;
    return timers;
}

// Holds, under the timer's id, the label of the scope that armed it, so the work of a firing is
// accounted to its origin. js_cancel_timeout erases both maps' entries together.
std::map<int32_t, str>& js_timeout_labels()
{
    static std::map<int32_t, str> labels;
    return labels;
}

// Takes off one prefix at most: "timeout timeout d" gives "timeout d", and "timeouts" stays whole
// because the prefixes end in a space. A timer that arms another timer therefore keeps one label
// instead of growing it at each generation.
str strip_timer_prefix(const str& label)
{
    for (const char* prefix : { "setTimeout ", "clearTimeout ", "timeout " }) {
        str p = str_from_cstr(prefix);
        if (equals(str_left(label, string_length(p)), p))
            return substr_from(label, string_length(p));
    }
    return label;
}

// Puts the function into the stash object named by kind, which must already exist. That reference
// keeps the function from being garbage collected until js_delete_callback drops it. The value
// stack ends as it began.
void js_store_callback(duk_context* ctx, const char* kind, int32_t id, int index)
{
    // A negative index counts from the top, so it is made absolute before anything is pushed; -1
    // would otherwise come to mean the stash object.
    duk_idx_t function = duk_normalize_index(ctx, index);
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, kind);
    duk_dup(ctx, function);
    duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(id));
    duk_pop_2(ctx);
}

// Leaves exactly one value on the stack, the stored one or undefined, so callers test it with
// duk_is_function and must drop it themselves.
void js_push_callback(duk_context* ctx, const char* kind, int32_t id)
{
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, kind);
    if (duk_is_object(ctx, -1))
        duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(id));
    else
        duk_push_undefined(ctx);
    // The stack is stash, kind object, value: the first removal takes out the kind object, the
    // second the stash.
    duk_remove(ctx, -2);
    duk_remove(ctx, -2);
}

void js_delete_callback(duk_context* ctx, const char* kind, int32_t id)
{
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, kind);
    // Deleting an absent key is no error, so an id may be cleaned up twice.
    if (duk_is_object(ctx, -1))
        duk_del_prop_index(ctx, -1, static_cast<duk_uarridx_t>(id));
    duk_pop_2(ctx);
}

// The client answers some failures (a name without a resolver, a refused
// address) before it returns; scripts are promised that a completion never
// runs inside their call of http, so those wait for a zero-delay timer.
struct early_completion {
    // Held by value, because http_completion receives references that need not outlive its call.
    str id, host, upload_file;
    int status;
    str body;
    header_list headers;
};
static std::deque<early_completion> early_completions;
static timeout early_timer;
// Above zero only while the http native is inside http_client_request_ex; http_completion reads it
// to choose between calling at once and queueing.
static int http_native_depth = 0;

// The queue is swapped out first: a callback may call http again and queue another completion,
// which would invalidate the loop's iterators. Such a completion lands in the emptied queue and
// arms the timer anew.
static void run_early_completions()
{
    std::deque<early_completion> due;
    due.swap(early_completions);
    for (const early_completion& e : due)
        js_http_callback(e.id, e.host, e.upload_file, e.status, e.body, e.headers);
}

static void http_completion(const str& id, const str& host, const str& upload_file, int status,
                            const str& body, const header_list& headers)
{
    if (http_native_depth == 0) {
        js_http_callback(id, host, upload_file, status, body, headers);
        return;
    }
    early_completions.push_back({ id, host, upload_file, status, body, headers });
    callback(early_timer, ctrl_timer_queue, 0, callback_argument_void(run_early_completions));
}

// Nothing would ever call a per-trunk context back: its heap has no stash
// objects, and completions look only in the global context.
static void refuse_outside_global(duk_context* ctx, const char* native)
{
    // duk_error does not return, so a refused native stops here. The message starts with the
    // native's name, which the script sees in the caught error.
    if (ctx != js_global_context)
        (void)duk_error(ctx, DUK_ERR_ERROR, "%s: no later answers in a trunk script", native);
}

duk_ret_t js_natives::http(duk_context* ctx)
{
    // A function is also an object to Duktape, hence the second test. A wrong argument returns
    // undefined without an error.
    if (!duk_is_object(ctx, 0) || duk_is_function(ctx, 0))
        return 0;
    duk_get_prop_string(ctx, 0, "callback");
    bool has_callback = duk_is_function(ctx, -1);
    duk_pop(ctx);
    // Refused before a scope is begun or an id taken. A request without a callback is let through
    // from a trunk script, since nobody waits for its answer.
    if (has_callback)
        refuse_outside_global(ctx, "http");

    str url = js_get_prop_string(ctx, 0, "url");
    // With "logurl" a script chooses what the scope label shows in place of the real URL; the
    // client gets the same text as its last argument.
    str log_url = js_get_prop_string_default(ctx, 0, "logurl", url);
    resource_usage scope;
    str label;
    str_format1(label, "system.http %s", format_arg_string(log_url));
    resource_usage_begin(scope, label);

    str body = js_get_prop_string(ctx, 0, "body");
    str method = to_upper(js_get_prop_string(ctx, 0, "method"));
    if (string_is_empty(method))
        method = S("GET");
    bool verify = js_get_prop_bool(ctx, 0, "verify", true);
    int32_t attempts = js_get_prop_int(ctx, 0, "attempts", 1);
    int32_t read_timeout = js_get_prop_int(ctx, 0, "readTimeout", 10000);
    int32_t connect_timeout = js_get_prop_int(ctx, 0, "connectTimeout", 10000);

    header_list headers;
    duk_get_prop_string(ctx, 0, "header");
    // Anything but an array adds no headers. Elements that are not objects, or have no name, are
    // skipped: of { name: '' }, 7 and { name: 'Authorization' } one header remains.
    if (duk_is_array(ctx, -1)) {
        duk_size_t n = duk_get_length(ctx, -1);
        for (duk_size_t i = 0; i < n; i++) {
            duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(i));
            if (duk_is_object(ctx, -1)) {
                str name = js_get_prop_string(ctx, -1, "name");
                str value = js_get_prop_string(ctx, -1, "value");
                bool secret = js_get_prop_bool(ctx, -1, "secret", false);
                if (!string_is_empty(name))
                    header_list_add(headers, name, value, secret ? 1 : 0);
            }
            duk_pop(ctx);
        }
    }
    duk_pop(ctx);

    str id_text;
    if (has_callback) {
        int32_t id = js_http_next_id++;
        duk_get_prop_string(ctx, 0, "callback");
        js_store_callback(ctx, "webclient", id, -1);
        duk_pop(ctx);
        id_text = str_from_int(id);
    }
    str scheme, host, path;
    parse_url(url, scheme, host, path);
    http_native_depth++;
    http_client_request_ex(0, id_text, scheme, host, path, method, body, headers, http_completion,
                           connect_timeout, read_timeout, attempts, verify, true, log_url);
    http_native_depth--;
    resource_usage_end(scope);
    return 0;
}

// Looks the function up by id and calls it with status, body and an array of { name, value }
// objects in the order received. The stash entry is deleted afterwards even if the function threw,
// so an id is answered once.
void js_http_callback(const str& id, const str& host, const str& upload_file, int status,
                      const str& body, const header_list& headers)
{
    duk_context* ctx = js_global_context;
    if (ctx == nullptr)
        return;
    js_entry_scope entry;
    resource_usage scope;
    resource_usage_begin(scope, S("HTTP callback"));
    duk_idx_t top = duk_get_top(ctx);
    int32_t number = to_int(id);
    try {
        js_push_callback(ctx, "webclient", number);
        if (duk_is_function(ctx, -1)) {
            duk_push_int(ctx, status);
            js_push_str(ctx, body);
            duk_push_array(ctx);
            for (size_t i = 0; i < headers.size(); i++) {
                duk_push_object(ctx);
                js_put_prop_string(ctx, -1, "name", headers[i].name);
                js_put_prop_string(ctx, -1, "value", headers[i].value);
                duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
            }
            if (duk_pcall(ctx, 3) != DUK_EXEC_SUCCESS) {
                str label;
                str_format3(label, "HTTP callback for %s %s (%s)", format_arg_string(host),
                            format_arg_string(upload_file), format_arg_string(id));
                js_report_error(ctx, label);
            }
        }
        duk_set_top(ctx, top);
        js_delete_callback(ctx, "webclient", number);
    } catch (const std::runtime_error&) {
        // An engine error outside duk_pcall, for instance while the arguments are pushed, ends
        // here; the stack returns to its entry height whatever had been pushed.
        duk_set_top(ctx, top);
        js_log_line(1, S("JavaScript threw error for HTTP callback"));
    }
    resource_usage_end(scope);
}

duk_ret_t js_natives::setTimeout(duk_context* ctx)
{
    if (!duk_is_function(ctx, 0) || !duk_is_number(ctx, 1))
        return 0;
    refuse_outside_global(ctx, "setTimeout");
    str label = strip_timer_prefix(current_scope_label);
    resource_usage scope;
    str scope_label;
    str_format1(scope_label, "setTimeout %s", format_arg_string(label));
    resource_usage_begin(scope, scope_label);

    // The counter moves on only after function, timer and label are all stored under this id.
    int32_t id = js_timeout_next_id;
    js_store_callback(ctx, "timeout", id, 0);
    // NaN and values past the 32-bit range become INT32_MIN: due at once.
    double delay = duk_get_number(ctx, 1);
    // The range test comes before the cast because converting an out-of-range double is undefined;
    // NaN fails both comparisons. Fractions are cut: 1.9 becomes 1, thus 1000000 ns.
    int32_t delay_ms = delay >= -2147483648.0 && delay <= 2147483647.0 ? static_cast<int32_t>(delay)
                                                                       : INT32_MIN;
    // Widened before multiplying, as 2147483647 ms in nanoseconds far exceeds 32 bits. The timer
    // carries just the id; js_timeout_fired finds the function through the stash.
    callback(js_timeout_timers()[id], ctrl_timer_queue, static_cast<int64_t>(delay_ms) * 1000000LL,
             callback_argument_int(js_timeout_fired, id));
    js_timeout_labels()[id] = label;
    js_timeout_next_id++;
    resource_usage_end(scope);
    duk_push_int(ctx, id);
    return 1;
}

duk_ret_t js_natives::clearTimeout(duk_context* ctx)
{
    js_cancel_timeout(duk_is_number(ctx, 0) ? js_to_int32(duk_get_number(ctx, 0)) : 0);
    return 0;
}

static str timer_label(int id)
{
    auto found = js_timeout_labels().find(id);
    return found == js_timeout_labels().end() ? str() : strip_timer_prefix(found->second);
}

// Calls the function without arguments, then removes timer, label and function through
// js_cancel_timeout. A function that cleared its own id has done that already, and the second pass
// finds nothing.
void js_timeout_fired(int id)
{
    duk_context* ctx = js_global_context;
    if (ctx == nullptr)
        return;
    js_entry_scope entry;
    resource_usage scope;
    str label;
    str_format1(label, "timeout %s", format_arg_string(timer_label(id)));
    resource_usage_begin(scope, label);
    duk_idx_t top = duk_get_top(ctx);
    try {
        js_push_callback(ctx, "timeout", id);
        if (duk_is_function(ctx, -1) && duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS)
            js_report_error(ctx, S("Timeout"));
        duk_set_top(ctx, top);
        js_cancel_timeout(id);
    } catch (const std::runtime_error&) {
        duk_set_top(ctx, top);
        js_log_line(1, S("JavaScript threw error for timeout"));
    }
    resource_usage_end(scope);
}

void js_cancel_timeout(int id)
{
    resource_usage scope;
    // The label has to be read before the erase below removes it; an unknown id gives an empty
    // one.
    resource_usage_begin(scope, timer_label(id));
    js_timeout_timers().erase(id);
    js_timeout_labels().erase(id);
    if (js_global_context != nullptr)
        js_delete_callback(js_global_context, "timeout", id);
    resource_usage_end(scope);
}

// Calls the function stored for the id with the text and then forgets it, so a second completion
// with that id, or one with an unknown id, does nothing and logs nothing.
void js_cgi_callback(int id, const str& text)
{
    duk_context* ctx = js_global_context;
    if (ctx == nullptr)
        return;
    js_entry_scope entry;
    resource_usage scope;
    resource_usage_begin(scope, S("cgiclient"));
    duk_idx_t top = duk_get_top(ctx);
    try {
        js_push_callback(ctx, "cgiclient", id);
        if (duk_is_function(ctx, -1)) {
            js_push_str(ctx, text);
            if (duk_pcall(ctx, 1) != DUK_EXEC_SUCCESS)
                js_report_error(ctx, S("CgiClient callback"));
            duk_set_top(ctx, top);
            js_delete_callback(ctx, "cgiclient", id);
        }
        duk_set_top(ctx, top);
    } catch (const std::runtime_error&) {
        duk_set_top(ctx, top);
        js_log_line(1, S("JavaScript threw error for HTTP callback"));
    }
    resource_usage_end(scope);
}

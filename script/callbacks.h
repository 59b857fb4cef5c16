// Script functions that run later: the completions of system.http, the
// timers of setTimeout and the database queries of MySQLQuery. Each keeps
// the script's function in a hidden object of the global context's stash
// ("webclient", "timeout", "mysql", "cgiclient") under an integer id from
// a per-kind counter that starts at 1 and is never reset; the completion
// looks the function up by id, calls it in a protected call and deletes
// the entry, also when the call threw.
//
// Only the global context has these objects: a per-trunk script that asks
// for a later answer (http or MySQLQuery with a callback, setTimeout) gets
// an Error naming the native, since nothing would ever call it back.
//
// Control side only, under ctrl_run_mutex: natives inside script calls,
// completions from the main loop and the control timer thread.
#pragma once
#include <cstdint>
#include <map>
#include "core/str.h"
#include "net/header_list.h"
#include "runtime/timer.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

extern int32_t js_http_next_id;
extern int32_t js_timeout_next_id;
extern int32_t js_mysql_next_id;

// Timer id -> its armed timer (erasing disarms it) and its scope label.
std::map<int32_t, timeout>& js_timeout_timers();
std::map<int32_t, str>& js_timeout_labels();

// The label without one leading "setTimeout ", "clearTimeout " or
// "timeout " (tested in that order), so nested timers keep one prefix.
str strip_timer_prefix(const str& label);

// Stores the function at index under id in the stash object kind of ctx.
void js_store_callback(duk_context* ctx, const char* kind, int32_t id, int index);
// Pushes the stored entry (undefined when none).
void js_push_callback(duk_context* ctx, const char* kind, int32_t id);
void js_delete_callback(duk_context* ctx, const char* kind, int32_t id);

// The HTTP client's completion for system.http; id is the request id in
// decimal (empty: no function was stored, entry 0 is looked up).
void js_http_callback(const str& id, const str& host, const str& upload_file, int status,
                      const str& body, const header_list& headers);
void js_timeout_fired(int id);
// Removes the timer, its label and its function; harmless for an unknown id.
void js_cancel_timeout(int id);
void js_cgi_callback(int id, const str& text);

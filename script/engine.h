// The script host: the one global script context, the engine's counted
// allocator, script loading with its change check, the REST and start-up
// entries, the error report, and the call of script functions as hooks.
//
// The engine is Duktape from Debian's duktape-dev: the build copies its
// single-file source and headers into build/<tree>/generated/duktape/, puts
// DUK_USE_CPP_EXCEPTIONS, DUK_USE_INTERRUPT_COUNTER and
// DUK_USE_EXEC_TIMEOUT_CHECK at the override marker of its configuration
// header (CMakeLists.txt) and compiles it as C++ in the script library.
//
// Engine errors are C++ exceptions (the engine is built that way): inside
// a protected call they come back as the call's error value; outside one,
// each host entry catches std::runtime_error (the engine's fatal error)
// and logs its own line, after resetting the stack top. So a native's
// locals are destroyed when a duk_require_* fails, and natives never
// catch (...) without rethrowing.
//
// The system scripts of script/js/ are the least this system needs:
// polyfills.js (empty), internals.js (system.on/emit/off, handler lists in
// system.events), manifest.json ({}) and pbxinit.js (system.pbxInit). The
// others the host names (mysql.js, model.js, oauth.js, ...) may be
// missing; the hooks that later use them define what each must provide.
//
// Limits, both deployment settings read from the environment when the
// global context is made:
//   TELSRVD_SCRIPT_TIME_LIMIT_MS  (default 5000; 0 = none): how long one
//     host entry may run before the engine throws a RangeError into the
//     script, which the entry reports as a script error; a looping script
//     would otherwise hold ctrl_run_mutex for ever.
//   TELSRVD_SCRIPT_HEAP_LIMIT_MB  (default 512; 0 = none): the bytes all
//     script heaps together may hold; an allocation past it fails, which
//     the engine turns into an Error "alloc failed" after a collection.
//
// Control side only: every entry needs ctrl_run_mutex (or runs in main
// before the threads). Log lines go to category 20 (SCRIPT).
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include "core/str.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

// Null until js_create_context; never destroyed.
extern duk_context* js_global_context;
// Bytes all script heaps hold, in the pool's block sizes.
extern int64_t js_heap_bytes;
extern int64_t js_heap_limit_bytes;    // 0: no cap
extern int64_t js_time_limit_ms;       // 0: no budget
// context -> file name -> text last loaded under it (stored before it is
// compiled); entries are never removed.
std::map<duk_context*, std::map<str, str>>& js_loaded_scripts();

void* js_heap_alloc(void* udata, size_t size);
void* js_heap_realloc(void* udata, void* p, size_t size);
void js_heap_free(void* udata, void* p);

// The global context, made, filled and loaded on the first call: the system
// scripts, then the names of "manifest.json"'s object in byte order.
duk_context* js_create_context();
// Loads the member names of "manifest.json"'s object, in byte order, into
// ctx; an array, a scalar, a missing file or broken text loads nothing.
void js_load_manifest(duk_context* ctx);
// A fresh heap with the counted allocator (for per-trunk contexts too).
duk_context* js_create_heap();
// Installs console, JSON and system on a fresh context.
void js_register_globals(duk_context* ctx);
// Runs text under name when it differs from what was loaded last under
// that name in ctx; system.off is called first.
void js_load_file(duk_context* ctx, const str& name, const str& text);
void js_load_file_by_name(duk_context* ctx, const str& name);
void js_reload_file(const str& name);
// True when the text compiled and ran without an error.
bool js_run_script(const str& text);
// "pbxinit.js", then system.pbxInit when it is a function.
void js_pbx_init();
// The thrown value on top of ctx's stack is logged at level 2:
// "Script error %s (%s:%s)" for an Error, else "Script error %s". The
// stack is left unchanged.
void js_report_error(duk_context* ctx, const str& context_text);
// The same in two steps: what the thrown value on top says of itself
// (whether it is an Error, its fileName and lineNumber as texts), then the
// line it makes.
struct js_error_origin {
    bool coded = false;
    str file, line;
};
js_error_origin js_read_error_origin(duk_context* ctx);
void js_log_error_origin(const js_error_origin& origin, const str& context_text);

// One call of a script function as a hook. Method style calls
// system.<function> as a method without a prior test (a missing function
// is a reported TypeError); guarded style calls it with no this value only
// when it is callable. function may name a member of an object of system
// ("sms.recv"). push leaves the arguments on the stack and returns their
// count; read sees the result on top (index -1). Empty labels: no scope,
// no file. False when nothing ran or the call failed (reported).
struct js_hook_call {
    duk_context* ctx = nullptr;       // null: js_global_context
    const char* script_file = nullptr;
    const char* function = nullptr;
    bool guarded = false;
    str scope_label;
    str error_label;
    str catch_all;                    // logged at level 1 for an engine exception
    int (*push)(duk_context* ctx, void* data) = nullptr;
    void (*read)(duk_context* ctx, void* data) = nullptr;
    void* data = nullptr;
};
bool js_call_hook(const js_hook_call& call);

// Brackets one host entry: the outermost one starts the time budget.
struct js_entry_scope {
    js_entry_scope();
    ~js_entry_scope();
    js_entry_scope(const js_entry_scope&) = delete;
    js_entry_scope& operator=(const js_entry_scope&) = delete;
};

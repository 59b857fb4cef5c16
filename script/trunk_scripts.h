// Per-trunk script contexts: a trunk whose "code" column is not empty runs
// "trunks.js" and "trunk-<code>.js" in a context of its own (console, JSON,
// system and "polyfills.js" only), so that the global `header` and
// `number` functions of one trunk never meet another's. Both files are
// compared with their last loaded text on every call and rerun when they
// changed; "polyfills.js" is loaded once, when the context is made.
//
// A context lives until its trunk row is deleted (a new trunk that gets
// the same id starts clean); a changed code loads another file into the
// same context. Both hooks return false, with nothing loaded or made, for
// a trunk with an empty code, else true, also when the script is missing
// or fails (a "Script error" line; an engine error outside the call its
// level-1 line). Control side, under ctrl_run_mutex.
#pragma once
#include <map>
#include "core/str.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

// Trunk row id -> its context.
extern std::map<int, duk_context*> trunk_script_contexts;

// header({cobj, legs, settings, uri, ani, cnam, number, clip, user}): each
// own enumerable member of an object answer becomes an entry of out under
// its name, an object value as the name-address of its "name" and "uri".
bool js_trunk_headers(int trunk, int account, int call, bool clip, const str& uri, const str& ani,
                      const str& cnam, const str& number, std::map<str, str>& out);
// number({settings, uri, to, from, pai, ppi, rpi}): an object answer sets
// did and ani from its members "did" and "ani" (empty when missing).
bool js_trunk_caller_id(int trunk, const str& uri_user, const str& to_user, const str& from_user,
                        const str& pai_user, const str& ppi_user, const str& rpi_user, str& did,
                        str& ani);
// Destroys the trunk's context, if it has one.
void drop_trunk_script_context(int trunk);

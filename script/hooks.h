// The script service hooks: questions the exchange asks its replaceable
// scripts (check-sync events, phone buttons and models, legacy button
// conversion, phone time-zone texts, phone application pages, QR codes),
// and the web and state events it tells them (trunk status, OAuth codes,
// guest logins, soft-phone settings, dialog state).
//
// Each question loads its script file into js_global_context when the
// file's text changed, calls one function of system in a protected call
// and reads the answer; on any failure it gives its empty result (empty
// text, false, the caller's values) and logs, never failing its caller:
// a failing call is a "Script error <label>" line (level 2), an engine
// error outside it the hook's own level-1 line. No global context: the
// empty result, no line. The events call system.emit(name, object) as a
// method and return nothing. Control side, under ctrl_run_mutex.
#pragma once
#include <vector>
#include "core/str.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;
struct button;
struct dialog_list;

// "checksync.js"'s system.checksync(user_agent, reboot). A text holding
// CR or LF would inject header lines into the NOTIFY, so it gives the
// empty text and a "Script error jsCheckSync" line.
str js_check_sync(const str& user_agent, bool reboot);
// True only when "checksync.js"'s system.subscribe(text) returns true.
bool js_reject_subscribe(const str& text);
// "model.js"'s system.getButtons(vendor, model, flag) and
// system.getVendorAndModels(): their texts.
str js_get_buttons(const str& vendor, const str& model, bool flag);
str js_get_vendor_and_models();
// "upgrade.js"'s system.oldModelName(vendor, model), called as a method:
// a missing script or function is a reported error.
str js_upgrade_vendor_model(const str& vendor, const str& model);
// "upgrade.js" then "model.js", and system.upgradeButtons(vendor, model,
// buttons by number (a later record wins), the domain's account names to
// their types): the answer's text or bytes.
str js_upgrade_buttons(int domain, const std::vector<button>& buttons, const str& vendor,
                       const str& model);
// "timezones.js"'s system.timezones(flavour, parameters): the zone's time
// values for a phone at server_address (texts first, then numbers).
str js_timezones(const str& flavour, const str& server_address, const str& zone);
// "app.js"'s system.app(request). An object answer sets code ("code" when
// a number, else 200), reason (its "explanation", or the standard one for
// the code), type and body; anything else leaves the out values as the
// caller set them and logs "Script error system.app".
void js_app_request(int domain, int account, const str& method, const str& base, const str& path,
                    const str& body, const str& content_type, int& code, str& reason, str& type,
                    str& answer);
// "qrcode.js"'s system.qrcode(text, size): the image bytes.
str js_qrcode(const str& text, int size);

// Events (ctx: every caller passes js_global_context).
void js_trunk_status(duk_context* ctx, const char* event, bool registered);
void js_oauth_code(duk_context* ctx, const char* event, int account, int domain, const str& code);
void js_guest_login(duk_context* ctx, const char* event, int32_t connection_id, const str& body);
// The connection's request was handed to a script: restApiCallback and
// guestLoginCallback answer it once; a later answer is dropped with a line.
void js_expect_answer(int32_t connection_id);
// The waiting connection gets 404 "Not Found" and waits no more.
void js_answer_not_found(int32_t connection_id);
void js_emit_callback(duk_context* ctx, const char* event, int account, int domain, const str& value);
// "dialog" with the account's list, only when system.events.dialog is
// defined: without a listener it costs three property reads.
void js_emit_dialog_state(int domain, int account, const dialog_list& list);
// Whether the global script has a "dialog" listener (system.events.dialog).
bool js_hears_dialog_state();

// The messaging and voice hooks (see messaging_hooks.h).
#include "script/messaging_hooks.h"

#include <map>
#include <set>

#include "calls/call_records.h"
#include "calls/control/admission.h"
#include "calls/messaging/audio_commands.h"
#include "calls/script_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/files.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "duktape.h"
#include "formats/wav_header.h"
#include "runtime/clock.h"
#include "runtime/timer.h"
#include "script/engine.h"
#include "script/natives.h"
#include "script/values.h"

namespace {

// Runs functions of the script files through js_call_hook and takes their answers back through
// native callbacks, inside the call or later. Lookup and speech answers are matched by an integer
// ticket stored on the callback's function object: the first answer removes the entry from
// held_lookups or speech_requests, so a later one finds nothing and is just logged. SMS and
// transcription callbacks carry no ticket and pass what they are given to script_service_hooks.
// The argument structs hold pointers into the calling function's frame, so they serve only while
// js_call_hook runs; what a later answer needs is kept in the two maps.
const char ticket_key[] = DUK_HIDDEN_SYMBOL("ticket");

// A native callback that carries the ticket of what it answers.
void push_ticket_callback(duk_context* ctx, duk_c_function f, int args, int ticket)
{
    duk_push_c_function(ctx, f, args);
    duk_push_int(ctx, ticket);
    // The function sits at -2 with the ticket above it; the put pops the ticket and leaves the
    // function on the stack as the argument. The key is a Duktape hidden symbol, so script code
    // cannot reach it by an ordinary property name.
    duk_put_prop_string(ctx, -2, ticket_key);
}

// Gives 0 when the running function carries no number. Lookup tickets count up from 1, so 0 does
// not match a held lookup.
int current_ticket(duk_context* ctx)
{
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, -1, ticket_key);
    int ticket = duk_is_number(ctx, -1) ? duk_get_int(ctx, -1) : 0;
    duk_pop_2(ctx);
    return ticket;
}

void log_dropped(const char* format, int ticket)
{
    str line;
    str_format1(line, format, format_arg_int(ticket));
    js_log_line(2, line);
}

// --- caller-ID lookup ------------------------------------------------------------

struct held_lookup {
    // Held as a member, not as a pointer like those in lookup_call, because it is used after
    // js_lookup has returned.
    str message;
    int domain = 0;
    // Armed once the script has taken the call. An answer given inside the hook comes before that,
    // so take_lookup also clears a timer that was not started.
    timeout timer;
};

// The map owns its entries through raw pointers. take_lookup hands the ownership to its caller,
// which must delete the entry; js_lookup and js_lookups_reset delete what they remove themselves.
std::map<int, held_lookup*>& held_lookups()
{
    static std::map<int, held_lookup*> held;
    return held;
}
// Goes on counting across js_lookups_reset, so a callback a script kept from before the reset does
// not match a call held later.
int next_lookup_ticket = 0;

// Takes the held call out of the register; null when none is held.
held_lookup* take_lookup(int ticket)
{
    auto it = held_lookups().find(ticket);
    if (it == held_lookups().end())
        return nullptr;
    held_lookup* h = it->second;
    held_lookups().erase(it);
    // Stops the time limit, so that an answered call is not continued a second time by
    // lookup_timed_out.
    clear(h->timer);
    return h;
}

void lookup_timed_out(int ticket)
{
    held_lookup* h = take_lookup(ticket);
    if (h == nullptr)
        return;
    str line;
    str_format1(line, "Caller-ID lookup %d did not answer in time, call continues unscreened",
                format_arg_int(ticket));
    js_log_line(2, line);
    resume_incoming_call(h->message, 0, str(), str(), str(), str(), str(), str());
    delete h;
}

duk_ret_t lookup_callback(duk_context* ctx)
{
    int ticket = current_ticket(ctx);
    // The answer is read before the call is taken out: a getter that
    // throws leaves the call to its time limit.
    int score = 0;
    str from_display, from_number, to_display, to_number, melody;
    // Argument 0 is not read. An argument 1 that is no object still counts as an answer: the score
    // stays 0, the texts stay empty and the call goes on.
    if (duk_is_object(ctx, 1)) {
        duk_get_prop_string(ctx, 1, "score");
        // The fraction is dropped, so 85.9 becomes 85. A score given as a string is not converted
        // and counts as 0.
        score = duk_is_number(ctx, -1) ? js_to_int32(duk_get_number(ctx, -1)) : 0;
        duk_pop(ctx);
        from_display = js_get_prop_string(ctx, 1, "from-display");
        from_number = js_get_prop_string(ctx, 1, "from-number");
        to_display = js_get_prop_string(ctx, 1, "to-display");
        to_number = js_get_prop_string(ctx, 1, "to-number");
        melody = js_get_prop_string(ctx, 1, "melody");
    }
    held_lookup* h = take_lookup(ticket);
    if (h == nullptr) {
        log_dropped("Caller-ID lookup %d answered for a call no longer held, dropped", ticket);
        return 0;
    }
    resume_incoming_call(h->message, score, str(), from_display, from_number, to_display, to_number, melody);
    // Deleted last, because the call above is given h->message.
    delete h;
    return 0;
}

struct lookup_call {
    int domain;
    int ticket;
    const str *provider, *target, *from_display, *caller, *to_display, *called, *message;
    bool taken;
};

} // namespace

bool js_lookup(int domain, const call_request& request, const str& provider, const str& target,
               const str& from_display, const str& caller, const str& to_display, const str& called)
{
    // Tested before a ticket or an entry exists, so there is nothing to undo; the caller goes on
    // with the call itself.
    if (js_global_context == nullptr)
        return false;
    int ticket = ++next_lookup_ticket;
    held_lookup* h = new held_lookup();
    h->message = request.message;
    h->domain = domain;
    // Registered before the script runs, since the script may use the callback at once and
    // lookup_callback must then find the entry.
    held_lookups()[ticket] = h;
    lookup_call data = { domain, ticket, &provider, &target, &from_display, &caller, &to_display, &called,
                         &request.message, false };
    js_hook_call call;
    call.script_file = "lookup.js";
    call.function = "lookup";
    call.guarded = true;
    call.scope_label = S("JS Callback");
    call.error_label = S("system.lookup");
    str_format1(call.catch_all, "JavaScript threw error for looking up caller-ID %s", format_arg_string(provider));
    call.push = [](duk_context* ctx, void* p) {
        lookup_call& d = *static_cast<lookup_call*>(p);
        js_push_str(ctx, domain_name(d.domain));
        js_push_str(ctx, *d.provider);
        duk_push_object(ctx);
        js_put_prop_string(ctx, -1, "uri", *d.target);
        js_put_prop_string(ctx, -1, "from-display", *d.from_display);
        js_put_prop_string(ctx, -1, "from-number", *d.caller);
        js_put_prop_string(ctx, -1, "to-display", *d.to_display);
        js_put_prop_string(ctx, -1, "to-number", *d.called);
        js_push_str(ctx, *d.message);
        // With a fixed count of 3, Duktape fills missing arguments with undefined, so
        // lookup_callback can look at index 1 however few the script passes.
        push_ticket_callback(ctx, lookup_callback, 3, d.ticket);
        // Must equal the number of values left on the stack: domain name, provider, object,
        // request text and callback. The five members went into the object and do not count.
        return 5;
    };
    call.read = [](duk_context* ctx, void* p) {
        // Only the boolean true holds the call; the string 'true' or the number 1 leaves taken
        // false.
        static_cast<lookup_call*>(p)->taken = duk_is_boolean(ctx, -1) && duk_get_boolean(ctx, -1);
    };
    call.data = &data;
    js_call_hook(call);
    // Searched again because h has been deleted if the script answered inside the call. h may be
    // used only once the entry is found.
    auto it = held_lookups().find(ticket);
    // Answered inside the call: the call went on already.
    if (it == held_lookups().end())
        return true;
    if (!data.taken) {
        // With the entry gone, a callback the script kept finds no call, so the caller can
        // continue this one without it being continued twice.
        held_lookups().erase(it);
        delete h;
        return false;
    }
    int seconds = to_int(ctrl_read_registry(SETTING_LOOKUP_TIMEOUT));
    // Zero or a negative setting would end the wait at once, so it falls back to 10 seconds.
    if (seconds <= 0)
        seconds = 10;
    // The timer is given the ticket and not h: if the entry has gone, lookup_timed_out finds
    // nothing instead of using a deleted object.
    callback(h->timer, ctrl_timer_queue, seconds_to_ns(seconds), callback_argument_int(lookup_timed_out, ticket));
    return true;
}

int js_lookups_held()
{
    return static_cast<int>(held_lookups().size());
}

void js_lookups_reset()
{
    for (auto& [ticket, h] : held_lookups()) {
        // The timer is a member of h, so it is cleared before h is deleted.
        clear(h->timer);
        delete h;
    }
    held_lookups().clear();
}

// --- SMS ---------------------------------------------------------------------------

namespace {

duk_ret_t sms_receive_callback(duk_context* ctx)
{
    // Duktape counts functions as objects, so they are ruled out separately.
    if (!duk_is_object(ctx, 0) || duk_is_function(ctx, 0)) {
        js_log_line(3, S("Received callback for SMS without object"));
        return 0;
    }
    str from = js_get_prop_string(ctx, 0, "from");
    str to = js_get_prop_string(ctx, 0, "to");
    // Tests that the member exists, not what it holds: content: null still makes an MMS, with
    // empty content.
    if (duk_has_prop_string(ctx, 0, "content")) {
        str text = js_get_prop_string(ctx, 0, "text");
        str type = js_get_prop_string(ctx, 0, "content-type");
        duk_get_prop_string(ctx, 0, "content");
        str content = duk_is_string(ctx, -1) || duk_is_buffer_data(ctx, -1) ? js_get_string_or_buffer(ctx, -1)
                                                                             : str();
        duk_pop(ctx);
        if (script_service_hooks.receive_mms != nullptr)
            script_service_hooks.receive_mms(from, to, text, type, content);
    }
    // Independent of the branch above: an object with both content and text is delivered as an MMS
    // and then as an SMS.
    if (duk_has_prop_string(ctx, 0, "text")) {
        str text = js_get_prop_string(ctx, 0, "text");
        if (script_service_hooks.receive_sms != nullptr)
            script_service_hooks.receive_sms(from, to, text);
    }
    return 0;
}

struct sms_receive_call {
    int domain;
    const str *method, *path, *body;
};

// wav chooses the form of the request and is the one pointer tested for null. When it is null, the
// four attachment pointers are dereferenced, so absent values must be passed as empty strings.
struct sms_send_call {
    int domain;
    const str *from, *to, *text, *content_type, *data, *url, *file_name, *wav;
};

void push_send_request(duk_context* ctx, const sms_send_call& d)
{
    duk_push_object(ctx);
    js_put_prop_string(ctx, -1, "from", *d.from);
    js_put_prop_string(ctx, -1, "to", *d.to);
    js_put_prop_string(ctx, -1, "text", *d.text);
    js_put_prop_int_cname(ctx, -1, "domain", d.domain);
    // Decided by the pointer, not the text: an empty wav still appears as a member, and the
    // attachment members are left out.
    if (d.wav != nullptr) {
        js_put_prop_string(ctx, -1, "wav", *d.wav);
        return;
    }
    const struct {
        const char* name;
        const str* value;
    } optional[] = { { "url", d.url }, { "filename", d.file_name }, { "data", d.data },
                     { "content-type", d.content_type } };
    // Empty values add no member at all, so the script can test for presence. Members appear in
    // the order of the table, after from, to, text and domain.
    for (const auto& o : optional)
        if (!string_is_empty(*o.value))
            js_put_prop_string(ctx, -1, o.name, *o.value);
}

void call_sms_send(const sms_send_call& data, const char* catch_all)
{
    js_hook_call call;
    call.script_file = "sms.js";
    call.function = "sms.send";
    call.guarded = true;
    call.scope_label = S("Send SMS");
    call.error_label = S("system.sms.send");
    call.catch_all = str_from_cstr(catch_all);
    call.push = [](duk_context* ctx, void* p) {
        push_send_request(ctx, *static_cast<const sms_send_call*>(p));
        return 1;
    };
    // The cast only fits the untyped data pointer; push casts back to const, so the request is not
    // changed.
    call.data = const_cast<sms_send_call*>(&data);
    js_call_hook(call);
}

} // namespace

void js_sms_receive(int domain, const str& method, const str& path, const str& body)
{
    sms_receive_call data = { domain, &method, &path, &body };
    js_hook_call call;
    call.script_file = "sms.js";
    call.function = "sms.recv";
    call.guarded = true;
    call.scope_label = S("Receive SMS");
    call.error_label = S("system.sms.recv");
    call.catch_all = S("JavaScript threw error for receive SMS");
    call.push = [](duk_context* ctx, void* p) {
        sms_receive_call& d = *static_cast<sms_receive_call*>(p);
        js_push_str(ctx, *d.method);
        js_push_str(ctx, *d.path);
        duk_push_int(ctx, d.domain);
        js_push_str(ctx, *d.body);
        duk_push_c_function(ctx, sms_receive_callback, 1);
        return 5;
    };
    call.data = &data;
    js_call_hook(call);
}

void js_sms_send(int domain, const str& from, const str& to, const str& text, const str& content_type,
                 const str& data, const str& url, const str& file_name)
{
    sms_send_call d = { domain, &from, &to, &text, &content_type, &data, &url, &file_name, nullptr };
    call_sms_send(d, "JavaScript threw error for send SMS");
}

void send_sms(int domain, const str& from, const str& to, const str& text)
{
    // The empty temporaries live until js_sms_send returns, which is as long as the pointers to
    // them are used.
    js_sms_send(domain, from, to, text, str(), str(), str(), str());
}

void js_sms_send_wav(int domain, const str& from, const str& to, const str& text, const str& wav)
{
    str none;
    sms_send_call d = { domain, &from, &to, &text, &none, &none, &none, &none, &wav };
    call_sms_send(d, "JavaScript threw error for send SMS WAV");
}

// --- transcription and speech ------------------------------------------------------

namespace {

duk_ret_t transcribe_callback(duk_context* ctx)
{
    // There is no ticket here: the message id is the one the script passes back, cut to an
    // integer, so 12.5 gives 12. Anything but a number gives 0.
    int message = duk_is_number(ctx, 0) ? js_to_int32(duk_get_number(ctx, 0)) : 0;
    str text = js_get_string(ctx, 1);
    if (script_service_hooks.finish_transcription != nullptr)
        script_service_hooks.finish_transcription(message, text);
    return 0;
}

struct transcribe_call {
    int message;
    const str *pcm, *language, *country_code;
    bool truncated;
};

// Ticket -> the file names the speech script was asked for. A script that
// never answers leaves its entry; the oldest go past the cap.
std::map<int, std::set<str>>& speech_requests()
{
    static std::map<int, std::set<str>> requests;
    return requests;
}
constexpr size_t SPEECH_REQUESTS_KEPT = 256;

duk_ret_t speech_callback(duk_context* ctx)
{
    int ticket = current_ticket(ctx);
    auto it = speech_requests().find(ticket);
    if (it == speech_requests().end()) {
        log_dropped("Speech answer %d came again or too late, dropped", ticket);
        return 0;
    }
    // A copy, because the erase below destroys the set. Erasing before the answer is read means
    // that a getter calling the callback again finds no ticket.
    std::set<str> asked = it->second;
    speech_requests().erase(it);
    // An answer that is no array writes no files but still reaches speech_prompts_made.
    if (duk_is_array(ctx, 0)) {
        duk_size_t n = duk_get_length(ctx, 0);
        for (duk_size_t i = 0; i < n; i++) {
            duk_get_prop_index(ctx, 0, static_cast<duk_uarridx_t>(i));
            if (duk_is_object(ctx, -1)) {
                str name = js_get_prop_string(ctx, -1, "name");
                // Audio a script decoded is a buffer; a string crosses as its bytes.
                duk_get_prop_string(ctx, -1, "content");
                str content = duk_is_string(ctx, -1) || duk_is_buffer_data(ctx, -1)
                                  ? js_get_string_or_buffer(ctx, -1)
                                  : str();
                duk_pop(ctx);
                if (!string_is_empty(name) && asked.count(name) == 0) {
                    str line;
                    str_format1(line, "Speech answer names %s, which was not asked for; not written",
                                format_arg_string(name));
                    js_log_line(2, line);
                } else if (!string_is_empty(name)) {
                    // Audio that is playable already is written unchanged. When the conversion
                    // gives nothing, no file is written and the loop goes on to the next element.
                    str audio = is_playable_wav(content) ? content : convert_to_playable_wav(content);
                    if (!string_is_empty(audio))
                        write_file(audio, name);
                }
            }
            duk_pop(ctx);
        }
    }
    // Called after the files are written, so that they exist when the held command goes out.
    speech_prompts_made(ticket);
    return 0;
}

struct speech_call {
    const std::vector<str>* names;
    const str* command;
    int ticket;
};

} // namespace

void js_transcribe(int message, const str& pcm, bool truncated, const str& language, const str& country_code)
{
    transcribe_call data = { message, &pcm, &language, &country_code, truncated };
    js_hook_call call;
    call.script_file = "transcribe.js";
    call.function = "transcribe";
    call.guarded = true;
    call.scope_label = S("Transcribe");
    call.error_label = S("systemTranscribe");
    call.catch_all = S("JavaScript threw error for transcription");
    call.push = [](duk_context* ctx, void* p) {
        transcribe_call& d = *static_cast<transcribe_call*>(p);
        duk_push_int(ctx, d.message);
        // Passed as a buffer, so the script gets the audio as bytes and not as text.
        js_push_buffer(ctx, *d.pcm);
        duk_push_boolean(ctx, d.truncated);
        js_push_str(ctx, *d.language);
        js_push_str(ctx, *d.country_code);
        duk_push_c_function(ctx, transcribe_callback, 2);
        return 6;
    };
    call.data = &data;
    js_call_hook(call);
}

// The names are registered before the script runs, since it may answer at once. Afterwards the
// erase tells whether it did: if the hook fails after an answer, the entry is gone already and
// speech_prompts_made is not called twice.
void js_load_speech(const std::vector<str>& names, const str& command, int ticket)
{
    std::set<str>& asked = speech_requests()[ticket];
    for (const str& n : names)
        asked.insert(n);
    // begin() is the smallest ticket, which is the oldest while the caller's tickets rise. The
    // 257th entry pushes one out, and an answer for that one is then logged as too late.
    while (speech_requests().size() > SPEECH_REQUESTS_KEPT)
        speech_requests().erase(speech_requests().begin());
    speech_call data = { &names, &command, ticket };
    js_hook_call call;
    call.script_file = "transcribe.js";
    call.function = "speech";
    call.guarded = true;
    call.scope_label = S("Load speech ");
    for (size_t i = 0; i < names.size(); i++) {
        if (i > 0)
            append(call.scope_label, S(" "));
        append(call.scope_label, names[i]);
    }
    call.error_label = S("Speech");
    call.catch_all = S("JavaScript threw error for loading speech");
    call.push = [](duk_context* ctx, void* p) {
        speech_call& d = *static_cast<speech_call*>(p);
        js_push_str_array(ctx, *d.names);
        js_push_buffer(ctx, *d.command);
        push_ticket_callback(ctx, speech_callback, 2, d.ticket);
        return 3;
    };
    call.data = &data;
    // No speech script took it (none loaded, no function, an error): the
    // command plays what exists now rather than after the fallback wait.
    if (!js_call_hook(call) && speech_requests().erase(ticket) != 0)
        speech_prompts_made(ticket);
}

// The web and state events (see hooks.h): system.emit with the objects
// that scripts receive for trunk status, OAuth codes, guest logins,
// soft-phone settings and dialog-state changes.
#include <stdexcept>

#include "calls/presence/dialog_state.h"
#include "config/accounts.h"
#include "core/str_literal.h"
#include "duktape.h"
#include "runtime/resource_usage.h"
#include "script/engine.h"
#include "script/events.h"
#include "script/hooks.h"
#include "script/natives.h"
#include "script/values.h"

// Sends events to scripts through js_emit_event, which gets an event name, three labels, the
// address of some local data and a builder that turns that data into one script object. The data
// refers to the caller's strings and lists without owning them, so a builder has to run before the
// emitting function returns. Guest logins also react to the result of the emit, and dialog state
// is checked for a listener first. The dialog event has a fixed name, while the other names come
// from the caller.
static js_emit_labels labels_of(const char* scope, const char* error, const char* catch_all)
{
    js_emit_labels labels;
    labels.scope_label = str_from_cstr(scope);
    labels.error_label = str_from_cstr(error);
    labels.catch_all = str_from_cstr(catch_all);
    return labels;
}

// The builder captures nothing, so it can be passed as a plain function pointer; the flag reaches
// it as the address of the parameter.
void js_trunk_status(duk_context* ctx, const char* event, bool registered)
{
    js_emit_event(ctx, str_from_cstr(event),
                  labels_of("Trunk Status", "Trunk status", "JavaScript threw error for trunk status"),
                  [](duk_context* c, const void* data) {
                      duk_push_object(c);
                      js_put_prop_bool_cname(c, -1, "registered", *static_cast<const bool*>(data));
                  },
                  &registered);
}

// Carries the arguments of two events, OAuth codes and callbacks, through a void pointer. text
// points to the caller's string.
struct account_event {
    int account;
    int domain;
    const str* text;
};

void js_oauth_code(duk_context* ctx, const char* event, int account, int domain, const str& code)
{
    account_event data = { account, domain, &code };
    js_emit_event(ctx, str_from_cstr(event),
                  labels_of("OAuth code", "OAuth code", "JavaScript threw error for OAuth code"),
                  [](duk_context* c, const void* p) {
                      // The cast must name the type whose address is passed as data below; the
                      // compiler can't check that the two agree.
                      const account_event& d = *static_cast<const account_event*>(p);
                      duk_push_object(c);
                      js_put_prop_int_cname(c, -1, "user", d.account);
                      js_put_prop_int_cname(c, -1, "domain", d.domain);
                      js_put_prop_string(c, -1, "authdata", *d.text);
                  },
                  &data);
}

struct guest_event {
    int32_t id;
    const str* body;
};

void js_guest_login(duk_context* ctx, const char* event, int32_t connection_id, const str& body)
{
    guest_event data = { connection_id, &body };
    // Comes before the emit, so the connection is already marked as waiting for an answer when a
    // handler runs.
    js_expect_answer(connection_id);
    // No script takes the event (none loaded, or it threw): the login is
    // refused at once rather than left open until the connection times out.
    if (!js_emit_event(ctx, str_from_cstr(event),
                  labels_of("Guest login", "Guest login", "JavaScript threw error for guest login"),
                  [](duk_context* c, const void* p) {
                      const guest_event& d = *static_cast<const guest_event*>(p);
                      duk_push_object(c);
                      js_put_prop_int_cname(c, -1, "id", d.id);
                      js_put_prop_string(c, -1, "data", *d.body);
                  },
                  &data))
        js_answer_not_found(connection_id);
}

void js_emit_callback(duk_context* ctx, const char* event, int account, int domain, const str& value)
{
    account_event data = { account, domain, &value };
    js_emit_event(ctx, str_from_cstr(event),
                  labels_of("JS Callback", "JS Callback", "JavaScript threw error for emit callback"),
                  [](duk_context* c, const void* p) {
                      const account_event& d = *static_cast<const account_event*>(p);
                      duk_push_object(c);
                      js_put_prop_int_cname(c, -1, "user", d.account);
                      js_put_prop_int_cname(c, -1, "domain", d.domain);
                      // The text is called "data" here but "authdata" in the OAuth event, although
                      // both travel in an account_event.
                      js_put_prop_string(c, -1, "data", *d.text);
                  },
                  &data);
}

// --- dialog state ----------------------------------------------------------------

static const char* dialog_state_word(uint32_t state)
{
    switch (state) {
    case DIALOG_TRYING:
        return DIALOG_WORD_TRYING;
    case DIALOG_EARLY:
        return DIALOG_WORD_EARLY;
    case DIALOG_CONFIRMED:
        return DIALOG_WORD_CONFIRMED;
    // A value other than the three above, including one added to the enumeration later, reaches
    // scripts as terminated.
    default:
        return DIALOG_WORD_TERMINATED;
    }
}

struct dialog_event {
    int domain;
    int account;
    const dialog_list* list;
};

// Builds one object with version, domain, user and the array "state", which has an element for
// each dialog in list order. An empty list gives an empty array, not a missing property.
static void build_dialog_event(duk_context* ctx, const void* p)
{
    const dialog_event& d = *static_cast<const dialog_event*>(p);
    duk_push_object(ctx);
    js_put_prop_number_cname(ctx, -1, "version", d.list->version);
    js_put_prop_string(ctx, -1, "domain", domain_name(d.domain));
    js_put_prop_string(ctx, -1, "user", account_name(d.account));
    // The array stays above the event object while it is filled, and each entry is built above the
    // array.
    duk_push_array(ctx);
    duk_uarridx_t n = 0;
    for (const dialog_entry& e : d.list->entries) {
        duk_push_object(ctx);
        js_put_prop_string(ctx, -1, "id", e.id);
        js_put_prop_string(ctx, -1, "cid", e.call_id);
        js_put_prop_string(ctx, -1, "dir", e.direction);
        // Here "state" is the word for one dialog; in the outer object the same name holds the
        // whole array.
        js_put_prop_string(ctx, -1, "state", str_from_cstr(dialog_state_word(e.state)));
        // Taken from the entry's own account, whereas the outer "user" comes from the account of
        // the event.
        js_put_prop_string(ctx, -1, "user", account_name(e.account));
        js_put_prop_string(ctx, -1, "local-display", e.local.display);
        js_put_prop_string(ctx, -1, "local-identity", e.local.identity);
        js_put_prop_string(ctx, -1, "local-target", e.local.target);
        js_put_prop_string(ctx, -1, "local-tag", e.local.tag);
        js_put_prop_string(ctx, -1, "remote-display", e.remote.display);
        js_put_prop_string(ctx, -1, "remote-identity", e.remote.identity);
        js_put_prop_string(ctx, -1, "remote-target", e.remote.target);
        js_put_prop_string(ctx, -1, "remote-tag", e.remote.tag);
        js_put_prop_bool_cname(ctx, -1, "rendering", e.rendering);
        js_put_prop_bool_cname(ctx, -1, "resume", e.resume);
        // Pops the finished entry into the array at -2 and leaves the array on top for the next
        // one.
        duk_put_prop_index(ctx, -2, n++);
    }
    duk_put_prop_string(ctx, -2, "state");
}

// The state changes on every call event of every watched user, so the
// listener test comes before anything is built.
static bool has_dialog_listener(duk_context* ctx)
{
    // The lookups leave up to four values on the stack, depending on how far they get, so the
    // height is noted here and restored at the end, also after an exception.
    duk_idx_t top = duk_get_top(ctx);
    bool listening = false;
    try {
        duk_push_global_object(ctx);
        duk_get_prop_string(ctx, -1, "system");
        // A missing property reads as undefined, and looking up a property of undefined throws, so
        // each level is tested before the next lookup.
        if (duk_is_object(ctx, -1)) {
            duk_get_prop_string(ctx, -1, "events");
            if (duk_is_object(ctx, -1)) {
                duk_get_prop_string(ctx, -1, "dialog");
                // Anything but undefined counts as a listener, even null; whether it can be called
                // is not tested here.
                listening = !duk_is_undefined(ctx, -1);
            }
        }
    } catch (const std::runtime_error&) {
        // listening is still false at this point, so a failed lookup counts as no listener and
        // nothing is emitted.
        js_log_line(1, S("JavaScript threw error for emit dialog state"));
    }
    duk_set_top(ctx, top);
    return listening;
}

bool js_hears_dialog_state()
{
    // Lets a caller ask before it gathers a dialog_list. The null test has to come first, as the
    // lookup uses the context at once.
    return js_global_context != nullptr && has_dialog_listener(js_global_context);
}

void js_emit_dialog_state(int domain, int account, const dialog_list& list)
{
    duk_context* ctx = js_global_context;
    // The test is repeated here, so a caller that did not ask js_hears_dialog_state first is also
    // covered.
    if (ctx == nullptr || !has_dialog_listener(ctx))
        return;
    dialog_event data = { domain, account, &list };
    js_emit_event(ctx, S("dialog"),
                  labels_of("Emit dialog state", "dialog", "JavaScript threw error for emit dialog state"),
                  build_dialog_event, &data);
}

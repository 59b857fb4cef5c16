// What presence needs of the folders above calls/, installed by their
// <folder>_install(). Every entry starts null; the comment says what a null
// entry gives.
#pragma once
#include "core/str.h"
#include "net/web_client.h"

struct dialog_list;
struct http_session;

struct presence_services {
    // script/: the new list of an account for the scripts' listeners.
    // Null: no script hears it.
    void (*js_emit_dialog_state)(int domain, int account, const dialog_list& list);
    // script/: whether a script listens to dialog lists at all. Null: it
    // may, whenever js_emit_dialog_state is set.
    bool (*js_hears_dialog_state)();
    // web/: CSTA monitors of an extension and of an IVR node. Null: none.
    void (*csta_notify_extension)(int account, const dialog_list& list);
    void (*csta_notify_ivr_node)(int account, const dialog_list& list);
    // web/: whether a CSTA session monitors the account. Null: one may,
    // whenever the notify entries are set.
    bool (*csta_monitors_account)(int account);
    // web/: whether the REST accounts listing last shown to that user held
    // the account. Null: every account is listed.
    bool (*account_listed_for_user)(int user, int account);
    // web/: the HTTP session of that id, or null. Null entry: no session,
    // so a call-state viewer is 0.
    http_session* (*find_http_session)(const str& session_id);
    // features/: starts the automatic callbacks that wait for the account
    // to become free. Null: nothing starts.
    void (*check_auto_callbacks)(int account);
    // features/: the agent group's event URL learns of a call (state, reason).
    void (*acd_send_event)(int group, int call_object, const str& state, const str& reason);
    // features/: agent login and logout in every group of the account's domain.
    void (*acd_login_agent_all)(int account);
    void (*acd_logout_agent_all)(int account, int flag);
    // features/: "true" or "false". Null: "false", so a service flag lists nothing.
    str (*service_flag_state)(int account);
    // features/: the "domain-state" JSON with the account list a web
    // client of the account sees. Null: "", and the client gets nothing.
    str (*extension_information)(int account);
    // features/: do-not-disturb of the extension against a caller (0: none).
    // Null: true exactly when the extension's `dnd` is "true".
    bool (*extension_dnd_active)(int account, int caller);
    // features/: the completion of a body posted to an http(s) contact.
    // Null: the reply is ignored.
    http_client_callback mailbox_web_callback;
    // provisioning/: sends a feature lamp to the subscriptions of its key and
    // tells the domain's web clients. Null: nobody hears the lamp, and the
    // registrar answers a pickup-code subscription with
    // notify_pickup_subscriber itself.
    void (*notify_button_user_state)(int account, const str& key, int row);
    // web/: the text of an entry of a translation file section for the
    // language. Null: "", so the untranslated name shows.
    str (*lookup_translation)(const str& file_name, const str& entry, const str& language);
};
extern presence_services presence_hooks;


// What the features (mail, mailboxes, chat) ask of the folders beside
// them: web/, script/ and the push sender. features/ includes none of
// those; each entry is put in by its owner's <folder>_install(). An entry
// left null is skipped as noted. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct feature_services {
    // --- web/ (links to the web interface) ---
    // "scheme://host[:port]" of the system's web interface for the domain;
    // null: empty.
    str (*web_base_url)(int domain) = nullptr;
    // The domain's own web address; null: empty.
    str (*domain_web_address)(int domain) = nullptr;
    // The click-to-dial link that makes the account call destination;
    // null or empty: no link is written.
    str (*action_url)(int account, const str& destination) = nullptr;

    // --- script/ (the SMS script) ---
    // Hands one SMS to the SMS script. Null: no SMS is sent, and one log
    // line (APP, level 5) says so the first time.
    void (*send_sms)(int domain, const str& from, const str& to, const str& text) = nullptr;
    // The same with a link to the message's audio; null as send_sms.
    void (*js_sms_send_wav)(int domain, const str& from, const str& to, const str& text,
                            const str& audio_link) = nullptr;

    // --- the app push sender ---
    // A chat push to one app installation: its token, the notification
    // text, the title and the conversation party. Null: no push.
    void (*send_push_notification)(const str& token, const str& text, const str& title,
                                   const str& party) = nullptr;
};
extern feature_services feature_hooks;

// What the web server asks of the folders beside it above calls/ (the
// provisioning subsystem, the script host, the features): their
// <folder>_install() fills the entries. Every entry starts null, and a null
// entry declines as its comment says. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct web_services {
    // provisioning/: whether path (no query) is a provisioning file of
    // host's domain for this user agent; file gets the matched file name.
    // Null: not a provisioning file.
    bool (*pnp_http_request)(const str& host, const str& path, const str& user_agent, str& file) = nullptr;
    // provisioning/: whether the lower-case word is one of the model list's
    // user-agent prefixes, whose phones read "tftp/" over HTTP. Null: none is.
    bool (*is_provisioning_user_agent)(const str& word) = nullptr;
    // script/: the ACME script's answer text for a challenge path. Null:
    // empty.
    str (*js_acme_challenge)(const str& path) = nullptr;
    // features/: the account an e-mail address (exact bytes) belongs to,
    // over all domains; 0 when none, or when more than one account lists
    // it. Null: 0.
    int (*find_account_by_email)(const str& address) = nullptr;
    // features/: the same among the accounts of one domain. Null: 0.
    int (*find_account_by_email_in_domain)(int domain, const str& address) = nullptr;
    // features/: true when at least one address is indexed. Null: false.
    bool (*email_index_in_use)() = nullptr;
};
extern web_services web_service_hooks;

// What the web server asks of the provisioning subsystem and the script
// host, which sit beside it above calls/: their <folder>_install() fills
// the entries. Every entry starts null, and a null entry declines as its
// comment says. Control side, under ctrl_run_mutex.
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
};
extern web_services web_service_hooks;

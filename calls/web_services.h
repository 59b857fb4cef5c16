// What the web server asks of the folders beside it above calls/ (the
// provisioning subsystem, the script host, the features): their
// <folder>_install() fills the entries. Every entry starts null, and a null
// entry declines as its comment says. Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

struct resultset;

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
    // features/: whether the account's agent-group manager column is
    // "true" or lists the group's id. Null: no one manages.
    bool (*acd_is_manager)(int account, int group) = nullptr;
    // features/: the accounts of a blank-separated extension list of the
    // domain, or of its keyword for all extensions. Null: none.
    resultset (*expand_extension_list)(int domain, const str& list) = nullptr;
    // features/: mails the group's report to address (count at least 1;
    // kind "html" or "txt" attaches it). Null: no mail.
    void (*email_queue_report)(int group, const str& address, int count, const str& kind) = nullptr;
    // script/: hands a guest login (the connection's id and the request
    // body) to the script, which answers the connection later. Null: the
    // request gets 404.
    void (*js_guest_login)(int32_t connection_id, const str& body) = nullptr;
    // features/: hands a second-factor code to the account by "email" (the
    // template "email_twofactor.htm") or "sms"; true when it went out.
    // Null: nothing sent (false).
    bool (*email_two_factor)(int account, const str& code, const str& method) = nullptr;
    // features/: mails the account its temporary password (the template
    // "email_pwreset.htm"); false when it has no address. Null: false.
    bool (*email_password_reset)(int account, const str& password) = nullptr;
    // services/: a failover interval above 0 is set. Null: false.
    bool (*failover_configured)() = nullptr;
};
extern web_services web_service_hooks;

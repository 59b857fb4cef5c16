// What the script host asks of the folders beside it above calls/ (the
// provisioning engine): their <folder>_install() fills the entries. Every
// entry starts null and a null entry declines as its comment says.
// Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <map>
#include <vector>
#include "core/records.h"
#include "core/str.h"

struct connection;

struct script_services {
    // provisioning/: the file the template text makes for the domain's
    // accounts, with the attributes as its variables, at nesting depth
    // depth (counters: the engine's own bookkeeping). Null: empty.
    str (*pnp_expand_template)(int domain, const str& text, const str& file_name, const str& encoding,
                               const std::vector<int>& accounts, const std::map<str, str>& attributes,
                               int depth, std::map<str, int>& counters) = nullptr;
    // web/: the scheme ("https" or "http"), host address and port (empty
    // for the scheme's default port) under which links to the domain are
    // built; all empty when it has none. Null: all empty.
    void (*domain_web_address)(int domain, str& scheme, str& address, str& port) = nullptr;
    // web/: the time values of a zone for a phone at phone_address (the
    // zone's texts and "server"; the twelve rule numbers); an unknown zone
    // leaves both maps empty. Null: both empty.
    void (*get_parameters)(const str& zone, const str& phone_address, std::map<str, str>& texts,
                           std::map<str, int>& numbers) = nullptr;
    // web/: the script's answer to a waiting billing request of the REST
    // API (js_billing_callback): 200 sends text, any other code 404; a
    // connection that is gone, or a request already answered (its deadline
    // passed), gets nothing. Null: nothing is answered.
    void (*billing_reply)(int32_t connection_id, int code, const str& text) = nullptr;
    // web/: runs a REST request on the detached connection c as the
    // system administrator: a level-0 session under 20 random characters,
    // bound for the call and gone after it. The answer goes out through
    // send_rest_response (a 2xx body lands in c.rest_reply). Null: no
    // answer.
    void (*rest_dispatch_as_admin)(connection& c, const str& method, const str& path, const str& body,
                                   const str& content_type, const str& host, const str& query) = nullptr;
    // web/: the REST answer on a waiting connection. Null: nothing is sent.
    void (*send_rest_response)(connection& c, int code, const str& reason, const str& content_type,
                               const str& body) = nullptr;
    // features/: the mail template engine (the rendered HTML; the
    // template's header lines are appended to headers), the title of an
    // HTML text, the sender variables of a domain ("email_source",
    // "domain"), and the hand-over of a finished mail to the SMTP queue
    // (false when nothing was queued, logged there). Null: empty text,
    // nothing added, false.
    str (*render_mail_template)(const str& text, int domain, std::map<str, str>& variables,
                                const str& template_name, std::vector<str_pair>& headers) = nullptr;
    str (*html_title)(const str& html) = nullptr;
    void (*email_source)(int domain, std::map<str, str>& variables) = nullptr;
    bool (*compose_email)(int domain, const str& sender, const str& recipient, const str& body,
                          const std::vector<str_pair>& headers) = nullptr;
    // features/: an SMS and an MMS (content: the payload's bytes) the SMS
    // script received, and the text the transcription script made of a
    // voicemail message (empty: none), which continues its delivery.
    // Null: dropped; the message's delivery does not continue.
    void (*receive_sms)(const str& from, const str& to, const str& text) = nullptr;
    void (*receive_mms)(const str& from, const str& to, const str& text, const str& content_type,
                        const str& content) = nullptr;
    void (*finish_transcription)(int message, const str& text) = nullptr;
};
extern script_services script_service_hooks;

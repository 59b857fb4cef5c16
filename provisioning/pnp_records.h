// The records of phone provisioning that its parts hand each other: the
// file definitions of the model list, the parameter definitions, the
// parameters of one request, the secret ranges of a rendered file, and the
// history records. Control side, under ctrl_run_mutex.
#pragma once
#include <set>
#include <cstdint>
#include <list>
#include <map>
#include <vector>
#include "calls/web_services.h"
#include "core/str.h"

// The parameters of one request, read and written by every step from the
// HTTP entry to the template values. Keys the HTTP entry sets: "ip" (raw 4
// or 16 bytes), "mac", "macauth", "rps", "vendor", "model", "version",
// "match", "filename", "content-type", "auth", "https", "http", "header",
// "authorization", "host", "http_host", "http_scheme", "user-agent",
// "body"; "curr_user" is written only by pnp_authenticate.
typedef std::map<str, str> pnp_request_parameters;
// Position in a rendered file -> length of a secret written there.
typedef std::map<int, int> pnp_secret_ranges;

// One file definition of the model list.
struct pnp_file_entry {
    str name;                     // template name, also the stored file's name
    str encoding;                 // "tar", "image", "binary", "xml", "json", else plain
    str category;                 // image lookups
    str resolution;
    std::map<str, int> patterns;  // file-name pattern -> MAC position (-1: none)
    str vendor;
    str user_agent;               // expression the user agent must match; empty: any
    bool allow_tftp = true;
    bool allow_http = true;
    bool allow_https = true;
    bool anonymous = false;       // may be served without credentials
    bool log = false;             // an upload: the request body is recorded
    int uamac = 0;                // non-zero: the MAC comes from the user agent
    bool digest = false;          // challenge with Digest, else Basic
    str uri_username;             // request parameters carrying credentials
    str uri_password;
};
void pnp_file_entry_init(pnp_file_entry& e);
void pnp_file_entry_destroy(pnp_file_entry& e);
// By template name (byte order); entries of one name in load order.
typedef std::multimap<str, pnp_file_entry> pnp_file_list;
void pnp_file_pair_destroy(std::pair<const str, pnp_file_entry>& pair);
// Domain id -> its list; 0 holds the system list.
extern std::map<int, pnp_file_list> pnp_model_files;
// The model lists' "prefix-user-agent" entries in lower case (every
// loaded list together), their "mwi-notify" user-agent patterns by domain
// id (0: the system list), and every file name a list included.
extern std::set<str> pnp_user_agent_prefixes;
extern std::map<int, std::set<str>> pnp_mwi_notify_patterns;
extern std::set<str> pnp_include_files;
// The list a domain's requests use: its own, else the system's; null when
// neither exists.
const pnp_file_list* pnp_files_for_domain(int domain);

// A parameter the model list declares (default value, textarea, display,
// vendor), by name; only the system list declares them (pnp_models.h).
typedef pnp_parameter pnp_parameter_decl;
extern std::map<str, pnp_parameter_decl> pnp_parameter_decls;

// One file served to (or uploaded by) an account's phone.
struct pnp_history_record {
    uint64_t when = 0;   // wall clock, ms
    str header;          // request header text, credentials masked
    str address;         // phone's raw address
    str file_name;
    str template_name;
    str content;         // empty when longer than 1048575 bytes
    str encoding;
    str transport;       // "http", "https" or "tftp"
    int32_t size = 0;    // length of the recorded text
    int32_t id = 0;
};
void pnp_history_entry_init(pnp_history_record& r);
struct pnp_history_list {
    int32_t count = 0;                      // added since start or reset
    std::list<pnp_history_record> records;  // oldest first, at most 20
};
void pnp_history_bucket_init(pnp_history_list& l);

// The template engine (template_engine.cpp, its language in
// template_keywords.h): the file text for the accounts (the first is the
// current account), escaping for the encoding ("xml", "json", else none),
// recording secrets in secrets at their offsets in the result; writes
// request parameters and may write account settings. loop_index: 1 for a
// whole file over HTTP, 0 for TFTP, FTP and scripts. Never fails; the
// empty text is a valid result.
str pnp_expand_template(int domain, const str& text, const str& file_name, const str& encoding,
                        const std::vector<int>& accounts, pnp_request_parameters& parameters, int loop_index,
                        pnp_secret_ranges& secrets);

// Domains and accounts: names and lookups, the account-type predicates, the
// per-account settings spread over `users` and the type tables, and the
// creation of accounts with their aliases.
//
// An account is a `users` row; its `type` names the table of its
// type-specific row and `id` that row; `alias` is the row of its primary
// name in `user_alias`. Ids of 0 or below name nothing: reads give "" or 0
// and changes do nothing. Control side, under ctrl_run_mutex.
#pragma once
#include <set>
#include <vector>
#include "core/str.h"

// The domain's `name`; "" when it does not exist.
str domain_name(int domain);
// The twelve types an account may be created with ("extensions", "orbits",
// ..., "colines"), exactly as stored in the users table.
bool is_account_type(const str& type);
// The domain of an alias, the name lower-cased (A-Z) and compared exactly;
// an unknown name gives the domain aliased "localhost", and 0 when there is
// none. An empty name gives 0.
int find_domain(const str& name);
// The same without the fall-back: 0 unless an alias equals the name.
int find_domain_exact(const str& name);
// The primary alias of the account; "" when the account does not exist.
str account_name(int account);
// The account's domain id; 0 for no account.
int account_domain(int account);
// name@domain.
str account_address(int account);
// "<sip:user@name>" with the domain's name (empty for no domain); the user
// text goes in as given.
str domain_user_uri(int domain, const str& user);
// The account of that name (lower-cased) in the domain; 0 when none or
// when the account is disabled ("true").
int find_account(int domain, const str& name);
// "alias@domain": find_account in find_domain of the part after the first
// run of '@' (so an unknown or missing domain is the "localhost" one).
int find_account_by_address(const str& address);
// The account's type is "extensions", "hoots", "attendants", "ivrnodes",
// "conferences", "acds" or "hunts"; false for no account.
bool is_extension(int account);
bool is_hoot(int account);
bool is_attendant(int account);
bool is_ivrnode(int account);
bool is_conference(int account);
bool is_acd(int account);
bool is_hunt(int account);

// The column of the account's type row when its type table declares it,
// else of its `users` row when that declares it, else "".
str get_account_setting(int account, const str& column);
// Sets and writes the column where get_account_setting reads it. For an
// extension the column's side effects run first and the value is written
// only when it changed: `cell_dis` and `cell_in` rebuild the account's
// `cells` rows from both lists (always), `wakeup` goes to the wake-up
// service and a changed `email_address` to the address index (config_hooks,
// config/config_hooks.h).
void set_account_setting(int account, const str& column, const str& value);
// set_account_setting for the values each call changes (`avail`,
// `call_return`, `call_redial`): the row file is replaced later and
// without fsync (write_row_deferred, store/row_file.h).
void set_account_call_state(int account, const str& column, const str& value);

// A new account (account 0) of that type with one alias per usable name, or
// further aliases for an existing account. The account id in decimal, or
// "invalid_user_type", "no_username", "user_exists" (each logged). Names
// are normalised as phone numbers of the domain; with local_check 1 a "+"
// name is looked for in the domain only, else in every domain; unless
// skip_permission is 1 a "+" name needs setting 208 not to be "false".
str create_user(int domain, int account, const std::vector<str>& names, const str& type,
                int skip_permission, int local_check);

// The names of the domain's `user_alias` rows that begin with "+": the
// numbers its trunks route in.
std::set<str> list_plus_aliases(int domain);
// Whether two such sets differ in size or content.
bool alias_lists_differ(const std::set<str>& a, const std::set<str>& b);

// --- how accounts are shown (config/account_texts.cpp) ---
struct http_session;
// The domain's `display_format`, else setting `nameformat`.
str domain_name_format(int domain);
// First and last name in that order: "l_space_f" "Last First", "f_comma_l"
// "First, Last", "l_comma_f" "Last, First", else "First Last"; one empty
// part gives the other alone.
str join_first_last(const str& format, const str& first, const str& last);
// The display name in double quotes, '"' and '\' escaped.
str quoted_display_name(const str& display);
// An extension's first and last name (`first_name`, `display_name`) in its
// domain's name order; other accounts' `display` column of their type row.
// The primary name when that is empty; "" for no account.
str account_display_name(int account);
// "sip:name@domain"; "" for no account.
str account_uri(int account, int flags);
// How many of the account's legs came in from it or are connected or held.
int extension_call_state(int account);
// "display" <sip:name@domain> (" and \ escaped in the display name); the
// fallback when it is set and the domain's "canon" is "false", and for an
// account without a name.
str account_name_addr(int account, const str& fallback);
// The account's caller-ID list ("ani"): that of the agent group it logged
// into last (`acdani`) while its "use_acd_dp" is "true", else its own.
str account_ani(int account);
// The first blank-separated entry of a caller-ID list that has no colon
// (the "label:number" entries are choices, not the default), normalized
// for the domain; "" when there is none.
str ani_first_number(int domain, const str& list);
// The caller number (ANI) and caller name a call of the account shows. The
// rule set is the trunk's `ani_emergency` or `ani_regular` (by the
// emergency flag) when set (logged "Using rule set ..." at TRUNK 7), else
// "ext-eani dom-eani ext-epid" for emergency calls and "ext-ani dom-ani"
// for the others: blank-separated rules tried in order until one gives a
// number ("ext-ani" the account's caller-ID, "ext-eani" its "eani",
// "ext-epid" its "epid", "dom-ani" the domain's "ani", "dom-eani" its
// "e911_ani"; unknown rules give none). The number stays empty when no rule
// gives one; the name is the account's display name. Blocking is the trunk
// headers' business; the call and dialled number are not consulted.
void apply_ani_rules(int domain, int account, int trunk, int call, bool emergency, bool blocking,
                     const str& number, str& caller_number, str& caller_name);
// {"action":"domain-list","accounts":[...],"change":false}: one
// {"account":name,"type":type,"name":display name} per account of the
// domain in id order (disabled and hidden ones too), only those of the
// type when it is not empty. "change" false: the whole list, not an update.
str domain_list_json(int domain, const str& type);
// account_name_addr under the name the registrar and feature code use.
str account_json(int account, const str& preset);
// An extension returned to its unused state for the next guest: its name
// recording and personal greeting files, its messages, its rows in the
// extension call records ("cdre") and the address book (its book marked
// changed) go, and every column of its "extensions" row is cleared; with
// keep_passwords not 0 "password", "web_pass", "mb_pin", "euse" and
// "max_regs" are written back (and "name_use" stays empty). Then "Reset
// extension" goes to the change log with the session's "ipadr" and
// "login_name". Nothing for an account that is no extension.
void reset_extension(int account, const http_session& params, int keep_passwords);
// Appends the change to the account change log "extlog": "u" the account,
// "t" the wall-clock time as seconds.milliseconds, "a" the session's
// "ipadr", "w" its "login_name", "m" the text. Entries older than seven
// days go first (oldest ids first, so the walk stops at the first kept).
void log_account_change(int account, const http_session& params, const str& text);
// The account's phones: each MAC upper-cased without ':' (others than 12
// characters dropped) is bound to the account in "macs" (a new row in the
// domain with a random password when none has it; a MAC of another domain
// is left alone), and the account leaves the rows of MACs not listed;
// whether anything changed. The redirection services hear "sub" for each
// MAC the account left and "add" for its list (domain_archive_hooks).
bool set_account_macs(int account, int domain, const std::set<str>& macs);
// The names as aliases of an account of the type, for the form post of
// the request, in the domain its "domain" parameter names, else its
// session's "domain" variable: added to the session's account ("id") when
// that is of the type and domain, else a new account. System
// administrators (levels 0, 1) may use "+" names whatever setting 208
// says. The account id; 0 when nothing was created (create_user logs why).
int create_user_from_request(const http_session& request, const std::vector<str>& names,
                             const str& type);
// What a user may write on his own account, whichever door he uses (the
// REST user_settings resource, the page posts, SOAP): exactly the settings
// of the user portal, named in one table (user_setting_names). Anything
// else ("access_level", "codecs", "barge", "pcap", ...) needs a domain
// administrator.
enum user_setting_rule {
    USER_SETTING_REFUSED,    // not the user's to write
    USER_SETTING_FREE,       // the user writes it
    USER_SETTING_WITH_OLD,   // a password: only with the current one beside it
};
user_setting_rule user_setting_rule_of(const str& column);
// The table's names in order, nullptr-terminated (for lists and tests).
const char* const* user_setting_names();
// Why a new web password is refused, or "" when it is acceptable: shorter
// than setting web_pass_min_length (8 when unset), equal to one of names
// (the account's name, number and aliases, blank-separated; case
// ignored), or one of the common passwords of "common-passwords.txt"
// (find_system_file: the built-in list unless the working directory has
// its own; one a line, case ignored). Checked only when a password is set,
// so passwords set before stay as they are.
str web_password_problem(const str& names, const str& password);
// The primary name, then the other aliases, separated by single blanks;
// "" for no account.
str account_alias_list(int account);
// An extension's SIP password and web password (shorter than 8 or below
// "password_policy") and mailbox PIN (shorter than the domain's
// "mb_pinsize", at least 4, not all digits, one repeated digit or a run)
// replaced by random ones, logged "Secure extension by settings passwords
// and PIN (<what>)" in the change log; "User %s already has secure
// password and PIN" (WEBSERVER 5) when none was weak. Nothing for other
// accounts.
void secure_extension(int account, const http_session& session);
// Every message of the account and its message-waiting state (the
// mailbox's, config_hooks); nothing while no mailbox is installed.
void delete_account_messages(int account);
// An extension cleared for its next user ("Cleanup extension" in the
// change log first): its name recording, personal greetings, messages,
// personal address-book entries, its devices' buttons and templates, and
// every column of its "extensions" row; keep_credentials 1 keeps
// "password", "web_pass", "ldap_pass", "mb_pin" and "euse".
void cleanup_extension(int account, const http_session& session, int keep_credentials);

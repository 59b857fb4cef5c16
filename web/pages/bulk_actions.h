// The bulk actions of the web lists: one operation per action over the
// rows the form selects ("accounts": names of the domain separated by
// blanks; "trunk", "adrbook": ids; else fields whose name's second
// "_"-separated part is a row id), the account list's action menu, and
// the plug-and-play window of an extension. The operations check no
// permission (their callers do) and send no reply. Names that find no
// account, and rows of another domain or account, are skipped silently.
// Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <map>
#include "core/str.h"

struct connection;
struct http_session;

// Trunk column "dis" "true" / "false" for the listed trunks of domain.
void disable_trunks_selected(int domain, const std::map<str, str>& form);
void enable_trunks_selected(int domain, const std::map<str, str>& form);
// Address-book column "type" becomes list ("white", "black") for the
// selected entries of the domain (domain as decimal text).
void set_adrbook_list_selected(const std::map<str, str>& form, const str& domain, const str& list);
// The same for the entries of one owner only (its account id text; null:
// any entry of the domain), for a user who may change only its own book.
void set_adrbook_list_owned(const std::map<str, str>& form, const str& domain, const str& list, const str* owner);
// The listed accounts, disabled ones too (found by their alias rows):
// every alias deleted (and so the account), or switched off, or on.
void delete_accounts_selected(int domain, const std::map<str, str>& form);
void disable_accounts_selected(int domain, const std::map<str, str>& form);
void enable_accounts_selected(int domain, const std::map<str, str>& form);
// The selected dial plans of the domain (decimal text), with their entries.
void delete_dialplans_selected(const std::map<str, str>& form, const str& domain);
// The registrations of each active listed account.
void clear_registrations_selected(int domain, const std::map<str, str>& form);
// Extensions only, each with its change-log entry first: "email_address"
// emptied ("Remove email address"); "cell_dis", "cell_in" emptied and the
// app push registrations dropped ("Remove cell phone"); "dnd" "false"
// ("Reset DND").
void remove_email_selected(int domain, http_session& session, const std::map<str, str>& form);
void remove_cellphone_selected(int domain, http_session& session, const std::map<str, str>& form);
void reset_dnd_selected(int domain, http_session& session, const std::map<str, str>& form);
// The account's selected "outbounds" rows deleted / their "status"
// emptied; account 0 logs "Error: Trying to delete outbound, User not
// found" (or "reset") at WEBSERVER 5 and changes nothing.
void delete_outbound_number(const std::map<str, str>& form, const str& domain, int account);
void reset_outbound_number(const std::map<str, str>& form, const str& domain, int account);
// Extensions only: minutes 0 or less closes the window ("Stop plug and
// play", "pnp_open" emptied); otherwise "pnp_open" holds the monotonic end
// (now + minutes) as 16 lower-case hex digits, least significant byte
// first ("Open for plug and play").
void open_plug_and_play(int account, int minutes, http_session& session);
// The "pnp_open" text of a monotonic end in ns, and back (false for a
// text of another form).
str pnp_open_text(uint64_t end_ns);
bool pnp_open_end(const str& text, uint64_t& end_ns);
// Each active listed account's phones told to reboot / fetch their
// settings again.
void reboot_selected_phones(int domain, const std::map<str, str>& form);
void resync_selected_phones(int domain, const std::map<str, str>& form);
// Extensions only: every MAC taken off the account ("Remove MAC" first);
// weak credentials replaced (secure_extension); the extension cleared for
// a new user keeping its credentials (cleanup_extension); every message
// deleted; the welcome mail with links under base_url.
void remove_mac_selected(int domain, http_session& session, const std::map<str, str>& form);
void secure_extension_selected(int domain, http_session& session, const std::map<str, str>& form);
void cleanup_extension_selected(int domain, http_session& session, const std::map<str, str>& form);
void delete_vmail_selected(int domain, const std::map<str, str>& form);
void welcome_email_selected(int domain, const std::map<str, str>& form, const str& base_url);
// The messages of "delete" (row ids) that belong to the account, then its
// lamps once, even when none matched. Nothing for account 0.
void delete_form_entries(const std::map<str, str>& form, const str& domain, int account);
// "domains" (ids): each domain deleted with all its data; without it,
// the domain aliases of the fields "alias_<id>" (the alias list's check
// boxes; no other field selects).
void delete_domains_selected(const std::map<str, str>& form);
// What is left of a "pnp_open" window at monotonic now_ns; 0 when closed,
// malformed, or ending further ahead than the longest window we open
// ("pnp_duration", 10 when 0 or less, or "pnp_after" when longer): the
// clock restarts at boot, so such an end is from before a restart.
int64_t pnp_window_left_ns(const str& text, int64_t now_ns);
// The account list's action menu: verb picks the operation for the
// accounts of the form field "accounts"; an unknown verb does nothing.
void account_bulk_action(connection& c, int domain, const str& verb);

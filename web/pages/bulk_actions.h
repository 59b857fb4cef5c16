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
// The account list's action menu: verb picks the operation for the
// accounts of the form field "accounts"; an unknown verb does nothing.
void account_bulk_action(connection& c, int domain, const str& verb);

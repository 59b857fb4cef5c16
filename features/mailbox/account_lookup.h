// Two in-memory indexes that find an account from an outside address: the
// SMS number (users `sani`, normalised for the account's domain) and the
// e-mail addresses of the extensions (`email_address`, a ";" list). Never
// stored; control side, under ctrl_run_mutex.
#pragma once
#include <map>
#include "core/str.h"

// The SMS number index: normalised number -> account, ordered by the
// number's text; accounts with an empty `sani` are not in it.
std::map<str, int>& sani_index();

// The SMS number index again from every "users" row; of two accounts with
// the same normalised number the higher id wins.
void rebuild_sani_index();
// The account of that number as given (not normalised); 0 when none.
int find_account_by_sms_number(const str& number);

// Files (removes) the account under each address of the ";" list that
// parses (display names allowed, not kept). Addresses compare exactly.
void email_index_add(int account, const str& list);
void email_index_remove(int account, const str& list);
// The account the address belongs to; 0 when none, and 0 when more than
// one account lists it (any tenant can write any address, so a shared one
// names nobody).
int find_account_by_email(const str& address);
// The same among the accounts of the domain.
int find_account_by_email_in_domain(int domain, const str& address);
// True when at least one address is filed.
bool email_index_in_use();
// The old list out, the new one in, for the account (when they differ).
void email_index_change(int account, const str& old_list, const str& new_list);
// Both indexes empty (tests, a reload).
void account_lookup_clear();

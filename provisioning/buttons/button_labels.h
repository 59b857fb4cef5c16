// The texts phones show beside their function keys: a button's own label,
// else a default from its type and parameter in the language of the
// phone's account. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct button;

// The label of the button on the phone of account (may be empty).
str button_label(int account, int domain, const button& b);
// A key watching the account with that number or alias: the setting
// blf_private_format filled with {user} and {name}; the number itself when
// no account of the domain has it.
str blf_key_label(int domain, const str& number);
// A line key of the phone's account: line_private_format filled for the
// extension whose `cfr` names the account, followed by " (@account)", else
// for the account itself; fallback when the account is no row.
str line_key_label(int domain, int account, const str& fallback);

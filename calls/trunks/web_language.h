// The language of texts written for people outside a call (web pages,
// mails, provisioning files): the account's own choice, else its domain's,
// else the system's, else "en". Nothing is stored. Control side, under
// ctrl_run_mutex.
#pragma once
#include "core/str.h"

// An extension's `lang_web`, a conference room's `language`, else the
// domain's choice; other account types always take their domain's.
str account_web_language(int account);
// The domain's `lang_web`; domain 0 (or an empty choice) goes straight to
// the system's.
str domain_web_language(int domain);
// Setting `language_web`, or "en" when it is empty.
str system_web_language();

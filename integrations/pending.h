// Integrations that are still stand-ins (integrations/pending.cpp), which
// start-up's keep-alive job calls, and the stand-ins of other folders'
// functions that the directory needs before they exist.
#pragma once
#include "core/str.h"

// The ActiveSync accounts' periodic sync, every so many seconds.
void activesync_timer_sync(int seconds);

// --- until core/ has the mail address parser of the e-mail side ---
// A display name and the address of one address text (a bare address, or
// one in angle or square brackets after an optional, possibly quoted,
// name); valid when the address has text before and after an "@".
bool parse_email_address(const str& text, str& name, str& address);
// "%s<%s>" of display name and address.
str format_mail_address(const str& name, const str& address);

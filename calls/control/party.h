// The parties of a new call in one form (a "sip:" URI on the domain's own
// host, the number in canonical form, a display name from the system's own
// directory), and two per-domain lookups by number on the same path: the
// prompt language and the emergency numbers. Control side, under
// ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct name_addr;

// The party rewritten: fill characters (setting fill_chars) dropped, the
// domain's "outbound_chars" removed once, the number in the trunk's global
// form (trunk 0: the domain's canonical form), the display name from the
// account alias, the address book, or the national form when it is empty
// or only digits. No URI parameter, header or tag is kept. A party without
// a URI user comes back as it is.
void normalize_party(int domain, int trunk, const name_addr& party, name_addr& out);

// By the domain's "lang_patterns" ("49:de 4930:en": the first prefix that
// the digits after "+" begin with wins, in lower case), else its
// "lang_audio"; numbers without "+" never use the patterns.
str language_for_number(int domain, const str& number);

// True when the number is one of the domain's "e911" entries. Entries are
// separated by single blanks; an empty entry ends the list.
bool is_emergency_number(int domain, const str& number);

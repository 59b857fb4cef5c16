// Call parties as reports and mails show them, from the name-address texts
// that call records keep ("Jo" <sip:40@pbx.example;user=phone>). The mail
// code reads them here because it does not parse SIP itself. Pure text
// apart from the domain lookups; control side.
#pragma once
#include "core/str.h"

struct call_party_parts {
    str display;     // unquoted; empty when absent
    str user;        // the URI's user part; empty for an anonymous party
    str host;        // the URI's host in lower case
    bool user_phone; // the URI carries user=phone
};

// The parts of a name-address text (a bare URI too). Never fails: a text
// that is no name-address gives empty parts.
call_party_parts read_call_party(const str& name_address);
// The party as reports show it. The number is the URI's user part in the
// domain's display form, with "@" and the host when the host is not the
// domain's name and the URI does not carry user=phone. With a display
// name: "%s (%s)" of name and number, or the name alone when both are
// equal; without one: the number, or "%s (%s)" of number and extra when
// extra is not empty. Without a user part: the "anonymous" text of the
// page texts "usr_core_files" in the domain's web language, or "Unknown".
str format_call_party(const str& name_address, int domain, const str& extra);
// The name-address text of a display name and a URI text: the display in
// double quotes, a blank and the URI in angle brackets (print_name_addr);
// no display part when it is empty. A URI that does not parse prints as
// the parser left it.
str format_name_and_uri(const str& display, const str& uri_text);

// /rest/domain/<d>/email: the domain's call-record report of the last day,
// mailed at once to the addresses given.
//
// The recipients reach the mail layer, which writes them into SMTP
// commands and headers: the list is split at blanks, commas and
// semicolons, and a list with a CR or LF anywhere, or with an entry that
// is no plain address, is refused whole ("false", nothing sent).
#include "web/rest/rest_handlers.h"

#include <vector>

#include "calls/web_services.h"
#include "core/mail_address.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"

namespace {

// The addresses of the list joined with ';' (the mail layer's separator);
// false when anything in it is refused or nothing is in it.
bool recipient_list(const str& text, str& out)
{
    if (contains_char(text, '\r') || contains_char(text, '\n'))
        return false;
    std::vector<str> addresses;
    str word;
    for (int64_t i = 0; i <= string_length(text); i++) {
        uint8_t b = i < string_length(text) ? str_data(text)[i] : ' ';
        if (b != ' ' && b != '\t' && b != ',' && b != ';') {
            append_char(word, b);
            continue;
        }
        if (string_is_empty(word))
            continue;
        str display, address;
        if (!parse_email_address(word, display, address))
            return false;
        addresses.push_back(address);
        word = str();
    }
    out = join(addresses, ';');
    return !addresses.empty();
}

} // namespace

void rest_domain_email(connection& c, int domain, const str& method, const str& body)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "POST")) {
        rest_unsupported(c, S("REST: Unsupported call"));
        return;
    }
    json_value v;
    if (json_text_is_valid(body))
        json_parse(v, body);
    str recipients = json_get_string(v, S("email_cdr"));
    if (string_is_empty(recipients)) {
        send_rest_json(c, S("true"));
        return;
    }
    str list;
    if (!recipient_list(recipients, list)) {
        send_rest_json(c, S("false"));
        return;
    }
    if (web_service_hooks.email_cdr_report != nullptr)
        web_service_hooks.email_cdr_report(domain, list, 1, json_get_string(v, S("cdr_as_att")), 0);
    send_rest_json(c, S("true"));
}

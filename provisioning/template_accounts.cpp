// The account and domain keywords of the template language: the phone's
// MAC, the account's name, numbers and texts, the domain's codes and
// languages, request attributes, enum mappings and the administrators'
// provisioning parameters (themselves templates).
#include "provisioning/template_accounts.h"

#include "calls/presence/registration_contacts.h"
#include "calls/provisioning_services.h"
#include "calls/trunks/number_format.h"
#include "calls/trunks/number_forms.h"
#include "calls/trunks/phone_dial_plans.h"
#include "calls/trunks/web_language.h"
#include "config/accounts.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/regex.h"
#include "core/str_literal.h"
#include "provisioning/buttons/key_renderers.h"
#include "provisioning/plug_and_play.h"
#include "provisioning/template_keywords.h"
#include "provisioning/template_values.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// Turns the account, domain and request placeholders of a template into output text. The table at
// the end pairs each keyword with a handler, which gets the expansion state and the parsed
// placeholder, looks up one value and appends it to the output. Handlers that use pnp_output_value
// have it escaped for the output's encoding, while pnp_output_raw writes the text as it stands.
// Each handler returns true even when it has nothing to write, and account 0 means that no account
// is at hand. The parameter handler expands its value as a template again.
int domain_of(const pnp_expansion& x) { return account_domain(x.account); }

// Returns false and leaves value untouched when the request lacks the name. A parameter that is
// present but empty returns true with an empty string, so callers that treat both alike must test
// the text.
bool request_value(const pnp_expansion& x, const str& name, str& value)
{
    auto it = x.parameters->find(name);
    if (it == x.parameters->end())
        return false;
    value = it->second;
    return true;
}

bool on_mac(pnp_expansion& x, const pnp_placeholder& p)
{
    str mac;
    // The result is ignored on purpose: a missing and an empty mac both leave the string empty and
    // become twelve zeros below.
    request_value(x, S("mac"), mac);
    if (string_is_empty(mac))
        mac = S("000000000000");
    // Only a twelve-character value is regrouped; any other length goes out unchanged. The colon
    // form is also lower-cased, so 000413A1B2C3 becomes 00:04:13:a1:b2:c3, while the plain form
    // keeps its case.
    if (equals_cstr(pnp_argument(p, 1), "colon") && string_length(mac) == 12) {
        str l = to_lower(mac);
        str out;
        for (int i = 0; i < 12; i += 2) {
            if (i > 0)
                append(out, S(":"));
            append(out, substr(l, i, 2));
        }
        mac = out;
    }
    pnp_output_raw(x, mac);
    return true;
}

bool on_account(pnp_expansion& x, const pnp_placeholder& p)
{
    if (x.account == 0)
        return true;
    str name = account_name(x.account);
    // Without a format word, or with one not listed here, the name goes out as stored.
    str format = pnp_argument(p, 1);
    if (equals_cstr(format, "display"))
        name = format_number_national(domain_of(x), name);
    else if (equals_cstr(format, "local"))
        name = national_number_display(domain_of(x), name);
    pnp_output_value(x, name);
    return true;
}

bool on_id(pnp_expansion& x, const pnp_placeholder&)
{
    if (x.account != 0)
        pnp_output_value(x, str_from_int(x.account));
    return true;
}

bool on_domain(pnp_expansion& x, const pnp_placeholder&)
{
    if (x.account != 0)
        pnp_output_value(x, domain_name(domain_of(x)));
    return true;
}

// Writes the first alias that differs from the domain's own name, or the own name if there is
// none. With aliases pbx.example and alt.example on the domain pbx.example the result is
// alt.example.
bool on_domain_alias(pnp_expansion& x, const pnp_placeholder&)
{
    if (x.account == 0)
        return true;
    int domain = domain_of(x);
    str own = domain_name(domain);
    for (int alias : find_rows(domain_alias, domain_alias_domain.name, str_from_int(domain))) {
        str name = get(domain_alias, alias, domain_alias_name);
        if (!equals(name, own)) {
            pnp_output_value(x, name);
            return true;
        }
    }
    pnp_output_value(x, own);
    return true;
}

bool on_display_name(pnp_expansion& x, const pnp_placeholder&)
{
    if (x.account == 0)
        return true;
    // When the lookup by this account's name finds an extension, that extension's display name is
    // shown; a result of 0 keeps the account itself.
    int owner = find_extension_by_cfr(domain_of(x), account_name(x.account));
    pnp_output_value(x, account_display_name(owner != 0 ? owner : x.account));
    return true;
}

bool on_mwicallback(pnp_expansion& x, const pnp_placeholder&)
{
    if (x.account == 0)
        return true;
    // Prefix and account name are joined without a separator: *97 and 40 give *9740. An empty
    // prefix leaves just the name.
    str text = get(domains, domain_of(x), domains_mb_prefix);
    append(text, account_name(x.account));
    pnp_output_value(x, text);
    return true;
}

bool user_column(pnp_expansion& x, const table_column& column)
{
    if (x.account != 0)
        pnp_output_value(x, get(users, x.account, column));
    return true;
}

bool on_parameter1(pnp_expansion& x, const pnp_placeholder&) { return user_column(x, users_param1); }
bool on_parameter2(pnp_expansion& x, const pnp_placeholder&) { return user_column(x, users_param2); }
bool on_parameter3(pnp_expansion& x, const pnp_placeholder&) { return user_column(x, users_param3); }

bool on_lines(pnp_expansion& x, const pnp_placeholder&)
{
    if (x.account == 0)
        return true;
    str mac;
    // A request without a mac passes an empty string on to the count, not the zeros that on_mac
    // would write.
    request_value(x, S("mac"), mac);
    int count = 0;
    count_line_keys(x.account, mac, count);
    pnp_output_value(x, str_from_int(count));
    return true;
}

bool on_dialplan(pnp_expansion& x, const pnp_placeholder& p)
{
    if (x.account == 0)
        return true;
    int domain = domain_of(x);
    str plan = get(domains, domain, domains_dp);
    // A domain without a dial plan writes nothing; otherwise the placeholder's first word is
    // handed through to get_dialplan.
    if (!string_is_empty(plan))
        pnp_output_value(x, get_dialplan(domain, plan, pnp_argument(p, 1)));
    return true;
}

bool on_starcode(pnp_expansion& x, const pnp_placeholder& p)
{
    // The word is itself the name of a column in the domain's row, so {starcode mb_prefix} writes
    // that prefix. Without a word nothing is written.
    str column = pnp_argument(p, 1);
    if (x.account != 0 && !string_is_empty(column))
        pnp_output_raw(x, get(domains, domain_of(x), column));
    return true;
}

bool on_emergency_numbers(pnp_expansion& x, const pnp_placeholder& p)
{
    if (x.account == 0)
        return true;
    // The word count includes the keyword, so more than one word means that a separator was given.
    // For a stored "911  112" a comma gives 911,,112, and the default blank gives the stored text
    // back.
    str separator = pnp_word_count(p) > 1 ? pnp_argument(p, 1) : S(" ");
    str out;
    // A flag is needed here, since testing out for emptiness would drop the separator after a
    // leading empty part.
    bool first = true;
    // Empty parts stay: two blanks give an empty entry the phone shows.
    for (const str& part : split(get(domains, domain_of(x), domains_e911), ' ')) {
        if (!first)
            append(out, separator);
        append(out, part);
        first = false;
    }
    pnp_output_raw(x, out);
    return true;
}

bool on_language(pnp_expansion& x, const pnp_placeholder&)
{
    if (x.account != 0)
        pnp_output_value(x, account_web_language(x.account));
    return true;
}

// The word has the form left#right; both halves go to the translation hook together with the
// account's web language. Without an account, a # or an installed hook nothing is written.
bool on_lng(pnp_expansion& x, const pnp_placeholder& p)
{
    str word = pnp_argument(p, 1);
    int hash = find_char(word, '#');
    if (x.account == 0 || hash < 0 || provisioning_hooks.lookup_translation == nullptr)
        return true;
    pnp_output_value(x, provisioning_hooks.lookup_translation(substr(word, 0, hash), substr_from(word, hash + 1),
                                                              account_web_language(x.account)));
    return true;
}

// Both candidates are evaluated before the call, so the second lookup runs even when the first
// value is set.
str first_of(const str& a, const str& b, const char* fallback)
{
    if (!string_is_empty(a))
        return a;
    if (!string_is_empty(b))
        return b;
    return str_from_cstr(fallback);
}

// The domain's own language comes first, then the global setting, then "en", so the result is
// never empty.
str domain_audio_language(int domain)
{
    return first_of(get(domains, domain, domains_lang_audio), pnp_setting("language_audio"), "en");
}

// The words are scope, key, default and then any number of from=to pairs. With dnd set to true,
// {enum extension dnd off true=on false=off} writes on; with dnd set to maybe no pair fits and the
// default off is written.
bool on_enum(pnp_expansion& x, const pnp_placeholder& p)
{
    if (x.account == 0)
        return true;
    str scope = to_lower(pnp_argument(p, 1));
    str key = to_lower(pnp_argument(p, 2));
    int domain = domain_of(x);
    str value;
    // The two language keys are resolved through their fallbacks rather than read directly, so an
    // account with no audio language of its own is matched with its domain's.
    if (equals_cstr(scope, "extension")) {
        if (equals_cstr(key, "lang_web"))
            value = account_web_language(x.account);
        else if (equals_cstr(key, "lang_audio"))
            value = first_of(get_account_setting(x.account, key), domain_audio_language(domain), "en");
        else
            value = get_account_setting(x.account, key);
    } else if (equals_cstr(scope, "domain")) {
        if (equals_cstr(key, "lang_web"))
            value = domain_web_language(domain);
        else if (equals_cstr(key, "lang_audio"))
            value = domain_audio_language(domain);
        else if (equals_cstr(key, "lang_tones"))
            value = first_of(get(domains, domain, domains_lang_tones), pnp_setting("language_tones"), "en");
        else
            value = get(domains, domain, key);
    } else {
        // An unknown scope writes nothing at all, not even the default.
        return true;
    }
    // Pairs start at word 4, after the default in word 3, and the first match wins.
    for (int i = 4; i < pnp_word_count(p); i++) {
        // The split comes before the decoding, so %3D can put an equals sign inside either half.
        // In the same way %2A97=yes matches the value *97. A matching word without an equals sign
        // writes empty text.
        std::vector<str> fields = split(pnp_argument(p, i), '=');
        str from = url_decode_form(fields[0], false);
        if (equals(from, value)) {
            pnp_output_value(x, fields.size() > 1 ? url_decode_form(fields[1], false) : str());
            return true;
        }
    }
    // The default is written without URL decoding, unlike the pairs.
    pnp_output_value(x, pnp_argument(p, 3));
    return true;
}

bool on_attribute(pnp_expansion& x, const pnp_placeholder& p)
{
    str value;
    if (request_value(x, pnp_argument(p, 1), value))
        pnp_output_raw(x, value);
    return true;
}

bool on_attribute_partial(pnp_expansion& x, const pnp_placeholder& p)
{
    str value;
    if (!request_value(x, pnp_argument(p, 1), value))
        return true;
    // The number counts characters to drop from the end: for Desk&1, 2 leaves Desk, and 6 or more
    // leaves nothing. A negative number counts as 0 and keeps the whole value.
    int cut = to_int(pnp_argument(p, 2));
    int n = string_length(value);
    if (cut < 0)
        cut = 0;
    if (cut < n)
        pnp_output_raw(x, substr(value, 0, n - cut));
    return true;
}

bool on_attribute_match(pnp_expansion& x, const pnp_placeholder& p)
{
    str value;
    if (request_value(x, pnp_argument(p, 1), value))
        pnp_output_raw(x, regex_match(value, pnp_argument(p, 2), false));
    return true;
}

bool on_parameter(pnp_expansion& x, const pnp_placeholder& p)
{
    // A parameter must be declared before a stored value is even looked for. An undeclared name
    // writes nothing and leaves a log line at level 7.
    str name = pnp_argument(p, 1);
    auto decl = pnp_parameter_decls.find(name);
    if (decl == pnp_parameter_decls.end()) {
        if (log_wanted(LOG_PROV, 7, x.domain)) {
            str line;
            str_format1(line, "PnP parameter %s not found", format_arg_string(name));
            log_add_message_both(LOG_PROV, 7, x.domain, line);
        }
        return true;
    }
    // Without an account the lookup uses the domain of the expansion itself, so domain-wide
    // templates can use parameters too.
    int domain = x.account != 0 ? domain_of(x) : x.domain;
    int row = pnp_parameter_row(domain, x.account, name);
    // The declared default applies only when there is no row. A stored row with an empty value
    // yields empty text.
    str text = row != 0 ? get(pnp_parms, row, pnp_parms_value) : decl->second.default_value;
    // A template of its own: its values escape themselves, its secrets
    // land at their place in this output.
    pnp_output_expansion(x, domain, text, *x.accounts, 0);
    return true;
}

// A keyword is reachable only through its entry here; the count below follows the array's size.
const pnp_keyword account_entries[] = {
    { "mac", on_mac, 0 },
    { "account", on_account, 0 },
    { "id", on_id, 0 },
    { "domain", on_domain, 0 },
    { "domain-alias", on_domain_alias, 0 },
    { "display-name", on_display_name, 0 },
    { "mwicallback", on_mwicallback, 0 },
    { "parameter1", on_parameter1, 0 },
    { "parameter2", on_parameter2, 0 },
    { "parameter3", on_parameter3, 0 },
    { "lines", on_lines, 0 },
    { "dialplan", on_dialplan, 0 },
    { "starcode", on_starcode, 0 },
    { "emergency-numbers", on_emergency_numbers, 0 },
    { "language", on_language, 0 },
    { "lng", on_lng, 0 },
    { "enum", on_enum, 0 },
    { "attribute", on_attribute, 0 },
    { "attribute-partial", on_attribute_partial, 0 },
    { "attribute-match", on_attribute_match, 0 },
    { "parameter", on_parameter, 0 },
};

} // namespace

// The header's extern declaration gives this constant external linkage; without that include a
// namespace-scope const would stay private to this source.
const pnp_keyword_table pnp_account_keywords = { account_entries,
                                                 static_cast<int>(sizeof account_entries / sizeof account_entries[0]) };

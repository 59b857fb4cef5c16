/*
 * Builds the SIP headers of a call leaving through a trunk, either from a script's results or from
 * the trunk's own templates. On the template path, generate_trunk_headers gathers the call,
 * domain, account, leg and trunk data into one map of named variables, and expand_header_template
 * replaces the {name} references in each template from that map. The map must be filled in order,
 * because some steps read entries put earlier and a later entry replaces an earlier one of the
 * same name. Name-addr headers then pass through header_from_template, which parses and reprints
 * them, and one_line strips line breaks before a value is stored in the result. The From gets a
 * last check that puts a user part in where the template gave none.
 */
#include "calls/trunks/header_templates.h"

#include <vector>
#include "calls/control/call_hooks.h"
#include "calls/control/call_log.h"
#include "calls/trunks/number_forms.h"
#include "calls/trunks/number_styles.h"
#include "core/lists.h"
#include "core/records.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "runtime/log.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {


void put(header_variables& v, const char* name, const str& value) { v[S(name)] = value; }

// A missing name reads as an empty string and, unlike operator[], the lookup adds no entry to the
// map.
str variable(const header_variables& v, const char* name)
{
    auto found = v.find(S(name));
    return found == v.end() ? str() : found->second;
}

// The style comes from the trunk's trunks_glob column, so the same number can come out differently
// on two trunks.
str trunk_style(int trunk, const str& number)
{
    return format_trunk_number(trunk, get(trunks, trunk, trunks_glob), number);
}

// The four fixed styles of a number: -e164 (no "+"), -nanpa, -plus, -row.
void put_styles(header_variables& v, int trunk, const char* prefix, const str& number)
{
    static const struct {
        const char* suffix;
        const char* style;
    } styles[] = { { "-e164", "noplus" }, { "-nanpa", "nanpa" }, { "-plus", "plus" }, { "-row", "row" } };
    for (const auto& s : styles) {
        str name = S(prefix);
        append_cstr(name, s.suffix);
        v[name] = format_trunk_number(trunk, S(s.style), number);
    }
}

// "display" <uri>, the display quoted as a name-addr needs it.
str noclip(const str& display, const str& uri)
{
    str text = quote_display_name(display, true);
    append_cstr(text, " <");
    append(text, uri);
    append_char(text, '>');
    return text;
}

// Text before the first ':' outside IPv6 brackets (or inside them), and
// after it.
void split_host_port(const str& address, str& host, str& port)
{
    static const str blanks = str_from_cstr(" \t\r\n");
    int n = string_length(address);
    if (n > 0 && string_char_at(address, 0) == '[') {
        int close = find_char(address, ']');
        if (close > 0) {
            host = trim(substr(address, 1, close - 1), blanks);
            // The port counts only when its colon directly follows the bracket; the bounds test
            // comes first because "]" may be the last character.
            int colon = close + 1 < n && string_char_at(address, close + 1) == ':' ? close + 1 : -1;
            port = colon > 0 ? trim(substr_from(address, colon + 1), blanks) : str();
            return;
        }
    }
    int colon = find_char(address, ':');
    if (colon < 0) {
        host = trim(address, blanks);
        port = str();
        return;
    }
    host = trim(str_left(address, colon), blanks);
    port = trim(substr_from(address, colon + 1), blanks);
}

// CR, LF and NUL end a header on the wire: a value never carries them.
str one_line(const str& value)
{
    int n = string_length(value);
    int i = 0;
    while (i < n) {
        int c = string_char_at(value, i);
        if (c == '\r' || c == '\n' || c == 0)
            break;
        i++;
    }
    if (i == n)
        return value;
    str out = str_left(value, i);
    for (; i < n; i++) {
        int c = string_char_at(value, i);
        if (c != '\r' && c != '\n' && c != 0)
            append_char(out, static_cast<char>(c));
    }
    return out;
}

void ensure_scheme(sip_uri& uri)
{
    if (string_is_empty(sip_uri_scheme(uri)))
        sip_uri_set_scheme(uri, S("sip"));
}

// A From without a user part tells the carrier nothing and some refuse it:
// the first number of the caller's ANI, the domain's ANI, the trunk's own
// number and the caller's user, else (or when the caller withholds it)
// "anonymous" with Privacy: id (RFC 3323 4.1.1.3, RFC 3325 9.3).
void fill_from_user(trunk_headers& h, int trunk, const header_variables& v)
{
    name_addr from;
    name_addr_from_text(from, h.from);
    sip_uri uri;
    // The parsed name-addr gives out its URI as const, so the change is made on a copy that is put
    // back with name_addr_set_uri before printing.
    sip_uri_copy(uri, name_addr_uri_const(from));
    if (!string_is_empty(sip_uri_user(uri)) || string_is_empty(sip_uri_host_lower(uri))) {
        sip_uri_destroy(uri);
        name_addr_destroy(from);
        return;
    }
    str number;
    // The order is the order of preference. "trunk-ani" is stored as configured and is styled
    // here; the other three were already styled for the trunk when they were put in the map.
    static const struct { const char* name; bool styled; } sources[] = {
        { "ani", false }, { "dom-ani", false }, { "trunk-ani", true }, { "from-user", false },
    };
    // A caller who withholds the number is not given one here.
    bool withheld = equals_cstr(variable(v, "clip"), "true");
    for (const auto& source : sources) {
        if (withheld)
            break;
        number = variable(v, source.name);
        if (source.styled && !string_is_empty(number))
            number = trunk_style(trunk, number);
        if (!string_is_empty(number))
            break;
    }
    if (string_is_empty(number)) {
        number = S("anonymous");
        // A Privacy value produced by the trunk's template is kept; "id" only fills an empty one.
        if (string_is_empty(h.privacy))
            h.privacy = S("id");
    }
    sip_uri_set_user(uri, number);
    name_addr_set_uri(from, uri);
    h.from = one_line(print_name_addr(from));
    sip_uri_destroy(uri);
    name_addr_destroy(from);
}

// A URI text with the scheme "sip" where it has none, printed.
str printed_uri(const str& text)
{
    sip_uri uri;
    sip_uri_from_text(uri, text);
    ensure_scheme(uri);
    str out = print_uri(uri);
    sip_uri_destroy(uri);
    return out;
}

void log_variables(int trunk, int domain, const header_variables& v)
{
    // Tested first so that the whole listing is not built when nobody will log it.
    if (!call_log_wanted(LOG_TRUNK, 9, domain))
        return;
    str line, list;
    str_format1(line, "Variables for %s", format_arg_string(get(trunks, trunk, trunks_name)));
    for (const auto& [name, value] : v) {
        if (!string_is_empty(list))
            append_cstr(list, ",\n");
        str entry;
        str_format2(entry, "  %j:%j", format_arg_string(name), format_arg_string(value));
        append(list, entry);
    }
    str detail = str_from_cstr("{\n");
    append(detail, list);
    append_cstr(detail, "\n}");
    call_log(LOG_TRUNK, 9, domain, line, detail);
}

// The identity variables of the caller's number and name.
void put_caller(header_variables& v, int trunk, const char* raw, const char* plain,
                const char* cnam, const str& number, const str& name)
{
    put(v, raw, number);
    put(v, plain, trunk_style(trunk, number));
    put_styles(v, trunk, plain, number);
    put(v, cnam, name);
}

} // namespace

// One pass over the template: inserted values are not scanned again, so a value that contains
// braces comes out literally. {if name value} keeps the text up to {fi name value} when the
// variable equals the value, and {ifn}...{fin} keeps it when they differ. Conditions may be
// nested.
str expand_header_template(const str& text, const header_variables& variables)
{
    static const str blanks = str_from_cstr(" \t\r\n");
    str out;
    bool quoted = false;
    // Counts the open conditions that failed; text and values are written only at zero. A
    // condition that holds does not touch the count, so a closing tag must repeat the name and
    // value of its opener to undo exactly what that did.
    int suppressed = 0;
    int n = string_length(text);
    int i = 0;
    while (i < n) {
        int c = string_char_at(text, i);
        // Only quotes of the template itself switch this state, not those inside inserted values,
        // and they do so in suppressed text as well.
        if (c == '"')
            quoted = !quoted;
        if (c != '{') {
            if (suppressed == 0)
                append_char(out, static_cast<char>(c));
            i++;
            continue;
        }
        int close = i + 1;
        while (close < n && string_char_at(text, close) != '}' && string_char_at(text, close) != '{')
            close++;
        if (close >= n) {
            i++; // an unclosed "{" is dropped
            continue;
        }
        if (string_char_at(text, close) == '{') {
            // A second "{" before any "}" means the first opened no reference: in "{a{b}" the text
            // "{a" is copied literally and the scan starts again at "{b}".
            if (suppressed == 0)
                append(out, substr(text, i, close - i));
            i = close;
            continue;
        }
        str reference = trim(substr(text, i + 1, close - i - 1), blanks);
        std::vector<str> fields;
        // Empty pieces are skipped, so several spaces between the words of a reference do no harm.
        for (const str& f : split(reference, ' '))
            if (!string_is_empty(f))
                fields.push_back(f);
        str word = fields.empty() ? str() : fields[0];
        bool condition = equals_cstr(word, "if") || equals_cstr(word, "fi") ||
                         equals_cstr(word, "ifn") || equals_cstr(word, "fin");
        if (condition) {
            str name = fields.size() > 1 ? fields[1] : str();
            // With no third word the test is against the empty string: {if x} keeps its text when
            // x is empty, {ifn x} when x has a value.
            str wanted = fields.size() > 2 ? fields[2] : str();
            auto found = variables.find(name);
            str value;
            // An unknown variable is logged and then compared as empty, so {ifn x} drops its text
            // for it.
            if (found != variables.end()) {
                value = found->second;
            } else if (call_log_wanted_global(LOG_TRUNK, 6)) {
                str line;
                str_format1(line, "Trunk header replacement variable not found in %s",
                            format_arg_string(reference));
                call_log_global(LOG_TRUNK, 6, line, empty_str);
            }
            // With clip "false", {if clip true}A{fi clip true} raises the count to 1, drops "A",
            // and the closing tag, failing the same test, brings it back to 0. With clip "true"
            // neither tag changes the count and "A" is written.
            bool same = equals(value, wanted);
            if (equals_cstr(word, "if") && !same)
                suppressed++;
            else if (equals_cstr(word, "fi") && !same)
                suppressed--;
            else if (equals_cstr(word, "ifn") && same)
                suppressed++;
            else if (equals_cstr(word, "fin") && same)
                suppressed--;
        } else if (suppressed == 0) {
            auto found = variables.find(word);
            if (found == variables.end()) {
                // An unknown name stays in the output with its braces, which makes a misspelt
                // reference visible in the header.
                append(out, substr(text, i, close - i + 1));
            } else if (!quoted) {
                append(out, found->second);
            } else {
                // Inside a quoted string a quote or backslash in the value would end or distort
                // the string, so each gets a backslash: a"b is written as a\"b.
                const str& value = found->second;
                for (int k = 0; k < string_length(value); k++) {
                    int b = string_char_at(value, k);
                    if (b == '"' || b == '\\')
                        append_char(out, '\\');
                    append_char(out, static_cast<char>(b));
                }
            }
        }
        i = close + 1;
    }
    return out;
}

// The trunk's own template wins over the default. When both are empty the result is empty, which
// is how the optional identity headers stay unset. The column name serves only the log line.
str header_from_template(int trunk, const header_variables& variables, const str& default_template,
                         const char* column, const str& template_text)
{
    str chosen = string_is_empty(template_text) ? default_template : template_text;
    if (string_is_empty(chosen))
        return str();
    // A trunk whose domain is not a positive row logs under domain 0.
    int domain = to_int(get(trunks, trunk, trunks_domain));
    if (call_log_wanted(LOG_TRUNK, 9, domain > 0 ? domain : 0)) {
        str line;
        str_format2(line, "Generating %s header using %s", format_arg_string(S(column)),
                    format_arg_string(chosen));
        call_log(LOG_TRUNK, 9, domain > 0 ? domain : 0, line, empty_str);
    }
    name_addr na;
    name_addr_from_text(na, expand_header_template(chosen, variables));
    sip_uri uri;
    sip_uri_copy(uri, name_addr_uri_const(na));
    // A template may give just user and host, as {trunk-uri} does; the scheme is added before
    // printing. The URI is a copy, so it has to be set back into the name-addr.
    if (string_is_empty(sip_uri_scheme(uri))) {
        sip_uri_set_scheme(uri, S("sip"));
        name_addr_set_uri(na, uri);
    }
    str out = print_name_addr(na);
    sip_uri_destroy(uri);
    name_addr_destroy(na);
    return out;
}

// Adds one party's variables under the given prefix. "-user" and "-uri-raw" describe the source
// itself, while "-uri", "-noclip" and the bare prefix use a rebuilt URI whose user may come from
// elsewhere: the global number for the To, or the incoming From for a call that arrived on a
// trunk. "disa" must already be in the map.
void add_header_variables(const char* prefix, const name_addr& source, header_variables& v, int call,
                          int trunk, const str& global_number, bool is_to)
{
    auto name = [&](const char* suffix) {
        str n = S(prefix);
        append_cstr(n, suffix);
        return n;
    };
    const sip_uri& uri = name_addr_uri_const(source);
    str display = name_addr_display(source);
    str scheme = sip_uri_scheme(uri);
    if (string_is_empty(scheme))
        scheme = S("sip");
    str user_raw = sip_uri_user(uri);
    str user = trunk_style(trunk, user_raw);
    str host = sip_uri_host_lower(uri);
    v[name("-display")] = display;
    v[name("-scheme")] = scheme;
    v[name("-user-raw")] = user_raw;
    v[name("-user")] = user;
    v[name("-host")] = host;
    v[name("-hostport")] = sip_uri_host_port(uri);
    v[name("-uri-raw")] = print_uri(uri);
    str uri_user = user;
    if (is_to) {
        uri_user = trunk_style(trunk, global_number);
        v[name("-number")] = uri_user;
    } else {
        // A call that came in on a trunk shows its caller, unless it is a
        // DISA call, which shows whoever dials out.
        int caller_leg = to_int(get(cobjs, call, cobjs_leg));
        if (!string_is_empty(get(legs, caller_leg, legs_trunk)) &&
            !equals_cstr(variable(v, "disa"), "true")) {
            name_addr incoming;
            name_addr_from_text(incoming, get(legs, caller_leg, legs_from));
            // This replaces the user part alone; display, scheme and host remain those of the
            // source.
            uri_user = trunk_style(trunk, sip_uri_user(name_addr_uri_const(incoming)));
            name_addr_destroy(incoming);
        }
    }
    v[name("-port")] = str();
    sip_uri built;
    sip_uri_init(built);
    sip_uri_from_parts(built, scheme, uri_user, host, str());
    // Marks the user part as a telephone number (RFC 3261 19.1.1), so the rebuilt URI carries
    // user=phone whatever parameters the source had.
    sip_uri_set_parameter(built, S("user"), S("phone"));
    str built_text = print_uri(built);
    sip_uri_destroy(built);
    v[name("-uri")] = built_text;
    str whole = noclip(display, built_text);
    v[name("-noclip")] = whole;
    v[S(prefix)] = whole;
}

// The extension's own location comes first, then the domain's default. Either counts only if its
// row exists and belongs to this domain, so a stale or foreign reference falls through; 0 means
// there is none.
int account_location(int domain, int account)
{
    auto of_domain = [&](const str& id) {
        int row = to_int(id);
        return row > 0 && row_exists(locations, row) &&
                       to_int(get(locations, row, locations_domain)) == domain
                   ? row
                   : 0;
    };
    int own = is_extension(account) ? of_domain(get(users, account, users_location)) : 0;
    return own != 0 ? own : of_domain(get(domains, domain, domains_default_location));
}

// Text with something after its "@" is parsed as a URI, with "sip" added if it has no scheme.
// Anything else becomes the user part at the domain's name, so "100" in domain "pbx" gives
// sip:100@pbx.
void number_to_uri(const str& text, int domain, sip_uri& uri)
{
    int at = find_char(text, '@');
    if (at >= 0 && at + 1 < string_length(text)) {
        sip_uri_from_text(uri, text);
        ensure_scheme(uri);
        return;
    }
    sip_uri_from_parts(uri, S("sip"), text, domain_name(domain), str());
}

str number_to_uri_text(const str& text, int domain)
{
    sip_uri uri;
    number_to_uri(text, domain, uri);
    return print_uri(uri);
}

// A trunk with script code and an installed hook takes its headers from the script and returns
// early; any other trunk uses the templates. Geolocation and the filling of an empty From user
// belong to the template path alone.
void generate_trunk_headers(int trunk, int domain, int account, int call, const str& dialled,
                            bool blocking, trunk_headers& h)
{
    bool emergency = equals_cstr(get(cobjs, call, cobjs_priority), "911");
    sip_uri dialled_uri;
    sip_uri_from_text(dialled_uri, dialled);
    str dialled_user = sip_uri_user(dialled_uri);
    str caller_number, caller_name;

    if (!string_is_empty(get(trunks, trunk, trunks_code)) && call_hooks.js_trunk_headers != nullptr) {
        str number = canonical_number_for_trunk(domain, trunk, dialled_user);
        // Fills caller_number and caller_name, which the script then receives as arguments, so it
        // has to run before the hook.
        apply_ani_rules(domain, account, trunk, call, emergency, blocking, number, caller_number,
                        caller_name);
        std::vector<str_pair> results;
        call_hooks.js_trunk_headers(trunk, account, call, blocking, dialled, caller_number,
                                    caller_name, dialled_user, results);
        // Maps result keys to members. Keys are compared in lower case, an unknown key is ignored,
        // and the last of several equal keys wins.
        static const struct {
            const char* key;
            str trunk_headers::*part;
        } keys[] = {
            { "from", &trunk_headers::from },
            { "to", &trunk_headers::to },
            { "p-asserted-identity", &trunk_headers::asserted_identity },
            { "p-preferred-identity", &trunk_headers::preferred_identity },
            { "remote-party-id", &trunk_headers::remote_party_id },
            { "privacy", &trunk_headers::privacy },
            { "p-charging-vector", &trunk_headers::charging_vector },
            { "uri", &trunk_headers::request_uri },
            { "other", &trunk_headers::other },
            { "diversion", &trunk_headers::diversion },
            { "outbound", &trunk_headers::outbound_proxy },
        };
        for (const str_pair& pair : results) {
            str key = to_lower(pair.first);
            for (const auto& k : keys)
                if (equals_cstr(key, k.key))
                    h.*k.part = one_line(pair.second);
        }
        // A script that names only some headers still makes a call that
        // can be sent: the request goes to the dialled destination, which
        // the To names as well (RFC 3261 8.1.1.2).
        if (string_is_empty(h.request_uri))
            h.request_uri = dialled;
        if (string_is_empty(h.to))
            h.to = S("<") + dialled + S(">");
        sip_uri_destroy(dialled_uri);
        return;
    }

    header_variables v;
    // Lets a template print literal braces: {open}x{close} comes out as "{x}", because inserted
    // text is not expanded again.
    put(v, "open", S("{"));
    put(v, "close", S("}"));
    put(v, "replacement", dialled);
    str global = canonical_number(domain, dialled_user);
    put(v, "global-uri-number", global);
    str local = trunk_style(trunk, global);
    put(v, "local-uri-number", local);
    sip_uri request;
    // Keeps the dialled host and parameters and changes only the user, which becomes the canonical
    // number in the trunk's style.
    sip_uri_copy(request, dialled_uri);
    sip_uri_set_user(request, local);
    put(v, "request-uri", print_uri(request));
    sip_uri_destroy(request);
    put(v, "domain", domain_name(domain));
    put(v, "domain-display", get(domains, domain, domains_display));
    put(v, "domain-param1", get(domains, domain, domains_parm1));
    put(v, "domain-param2", get(domains, domain, domains_parm2));
    put(v, "domain-param3", get(domains, domain, domains_parm3));
    str domain_ani = get(domains, domain, domains_ani);
    put(v, "dom-ani", trunk_style(trunk, domain_ani));
    put_styles(v, trunk, "dom-ani", domain_ani);

    name_addr from;
    name_addr_from_text(from, get(cobjs, call, cobjs_from));
    // Without a usable account row the "ext" variables are taken from the From of the call and the
    // parameters of the domain, so templates can use the same names in both cases.
    bool has_account = account > 0 && row_exists(users, account);
    str ext_uri;
    if (has_account) {
        put(v, "ext-user", account_name(account));
        ext_uri = account_uri(account, 0);
        put(v, "ext-display", account_display_name(account));
        static const table_column* own[] = { &users_param1, &users_param2, &users_param3 };
        static const table_column* domain_params[] = { &domains_parm1, &domains_parm2, &domains_parm3 };
        for (int k = 0; k < 3; k++) {
            str value = get(users, account, *own[k]);
            // Each empty user parameter falls back on its own to the domain parameter of the same
            // number.
            if (string_is_empty(value))
                value = get(domains, domain, *domain_params[k]);
            str name = S("ext-param");
            append_char(name, static_cast<char>('1' + k));
            v[name] = value;
        }
    } else {
        put(v, "ext-user", sip_uri_user(name_addr_uri_const(from)));
        ext_uri = print_uri(name_addr_uri_const(from));
        put(v, "ext-display", name_addr_display(from));
        put(v, "ext-param1", get(domains, domain, domains_parm1));
        put(v, "ext-param2", get(domains, domain, domains_parm2));
        put(v, "ext-param3", get(domains, domain, domains_parm3));
    }
    put(v, "ext-uri", ext_uri);
    // Must run before the "ext-ani" entries and the later "ani" ones, which both use the number
    // and name it sets.
    apply_ani_rules(domain, account, trunk, call, emergency, blocking, global, caller_number,
                    caller_name);
    put(v, "ext-ani-raw", caller_number);
    put(v, "ext-ani-cnam", caller_name);
    put(v, "ext-ani", trunk_style(trunk, caller_number));
    put_styles(v, trunk, "ext-ani", caller_number);
    put(v, "ext", noclip(variable(v, "ext-display"), ext_uri));

    str registrar = get(trunks, trunk, trunks_reg_registrar);
    str reg_user = get(trunks, trunk, trunks_reg_user);
    str reg_display = get(trunks, trunk, trunks_reg_display);
    put(v, "trunk-account", get(trunks, trunk, trunks_reg_account));
    put(v, "trunk-display", reg_display);
    put(v, "trunk-user", reg_user);
    put(v, "trunk-uuid", get(trunks, trunk, trunks_uuid));
    put(v, "trunk-registrar", registrar);
    str host, port;
    split_host_port(registrar, host, port);
    put(v, "trunk-host", host);
    put(v, "trunk-port", port);
    put(v, "trunk-outbound-proxy", get(trunks, trunk, trunks_outbound_proxy));
    put(v, "trunk-ani", get(trunks, trunk, trunks_remote_party));
    // Built as plain text without a scheme: user "100" and registrar "pbx" give "100@pbx", and
    // with no user just "pbx".
    str trunk_uri = registrar;
    if (!string_is_empty(reg_user))
        trunk_uri = reg_user + S("@") + registrar;
    put(v, "trunk-uri", trunk_uri);
    str trunk_party;
    // With no URI the "trunk" variable stays empty instead of becoming "<>".
    if (!string_is_empty(trunk_uri))
        trunk_party = string_is_empty(reg_display) ? S("<") + trunk_uri + S(">")
                                                   : noclip(reg_display, trunk_uri);
    put(v, "trunk", trunk_party);
    put(v, "icid-value", get(trunks, trunk, trunks_icid));
    // The braces are part of the value and survive expansion, so the placeholder itself ends up in
    // the header text.
    put(v, "ip-address", S("{x-pre-adr}"));
    put(v, "orig-ioi", domain_name(domain));
    int caller_leg = to_int(get(cobjs, call, cobjs_leg));
    put(v, "from-trunk", S(string_is_empty(get(legs, caller_leg, legs_trunk)) ? "false" : "true"));
    put(v, "from-extension", S(string_is_empty(get(legs, caller_leg, legs_ext)) ? "false" : "true"));
    // Must be set before add_header_variables, which reads it. An emergency call counts as no DISA
    // call, so one that came in on a trunk keeps showing its incoming caller.
    put(v, "disa",
        S(equals_cstr(get(cobjs, call, cobjs_disa), "true") && !emergency ? "true" : "false"));
    put(v, "clip", S(blocking && !emergency ? "true" : "false"));
    put(v, "emergency", S(emergency ? "true" : "false"));
    put(v, "in-reply-to", get(legs, caller_leg, legs_cid));

    add_header_variables("from", from, v, call, trunk, global, false);
    name_addr to;
    name_addr_from_text(to, get(cobjs, call, cobjs_to));
    add_header_variables("to", to, v, call, trunk, global, true);
    static const struct {
        const char* prefix;
        const table_column* column;
    } identities[] = { { "ppi", &legs_ppi }, { "pai", &legs_pai }, { "rpi", &legs_rpi } };
    // These identities come from the caller's leg, and their "-uri" forms follow the same rule for
    // trunk callers as the From.
    for (const auto& id : identities) {
        name_addr na;
        name_addr_from_text(na, get(legs, caller_leg, *id.column));
        add_header_variables(id.prefix, na, v, call, trunk, global, false);
        name_addr_destroy(na);
    }
    put_caller(v, trunk, "ani-raw", "ani", "ani-cnam", caller_number, caller_name);
    name_addr caller;
    sip_uri caller_uri;
    sip_uri_init(caller_uri);
    sip_uri_from_parts(caller_uri, S("sip"), variable(v, "ani"), registrar, str());
    name_addr_from_uri(caller, caller_uri);
    if (!string_is_empty(caller_name))
        name_addr_set_display(caller, caller_name);
    // Replaces the "from" that add_header_variables put, so {from} is the caller's ANI at the
    // registrar, while {from-uri}, {from-display} and the other suffixed names still describe the
    // call's From.
    put(v, "from", print_name_addr(caller));
    name_addr_destroy(caller);
    sip_uri_destroy(caller_uri);

    h.from = one_line(header_from_template(trunk, v, S("\"{from-display}\" <{from-uri}>"), "hf",
                                           get(trunks, trunk, trunks_hf)));
    h.to = one_line(header_from_template(trunk, v, S("\"{to-display}\" <{to-uri}>"), "ht",
                                         get(trunks, trunk, trunks_ht)));
    h.asserted_identity =
        one_line(header_from_template(trunk, v, str(), "hpai", get(trunks, trunk, trunks_hpai)));
    h.preferred_identity =
        one_line(header_from_template(trunk, v, str(), "hppi", get(trunks, trunk, trunks_hppi)));
    h.remote_party_id =
        one_line(header_from_template(trunk, v, str(), "hrpi", get(trunks, trunk, trunks_hrpi)));
    log_variables(trunk, domain, v);
    // Privacy is expanded before fill_from_user, which adds "id" only where this came out empty.
    h.privacy = one_line(expand_header_template(get(trunks, trunk, trunks_hpr), v));
    fill_from_user(h, trunk, v);
    h.charging_vector = one_line(expand_header_template(get(trunks, trunk, trunks_hcv), v));
    str other = get(trunks, trunk, trunks_user_defined_hdr);
    if (!string_is_empty(other))
        h.other = one_line(expand_header_template(other, v));
    str diversion = get(trunks, trunk, trunks_hd);
    if (string_is_empty(diversion))
        h.diversion = str();
    else if (equals_cstr(diversion, "{rfc}"))
        h.diversion = one_line(get(cobjs, call, cobjs_diversion));
    else
        h.diversion = one_line(header_from_template(trunk, v, str(), "hd", diversion));
    str hru = get(trunks, trunk, trunks_hru);
    if (string_is_empty(hru))
        h.request_uri = one_line(print_uri(name_addr_uri_const(to)));
    else
        h.request_uri = one_line(printed_uri(expand_header_template(hru, v)));
    str proxy = get(trunks, trunk, trunks_outbound_proxy);
    if (!string_is_empty(proxy))
        h.outbound_proxy = one_line(printed_uri(proxy));
    // Location is added only for emergency calls on trunks that have it switched on. A location
    // without a URL just writes a log line, and the headers built so far stay in place.
    if (emergency && equals_cstr(get(trunks, trunk, trunks_pidflo), "true")) {
        str url = get(locations, account_location(domain, account), locations_url);
        if (!string_is_empty(url)) {
            h.geolocation = one_line(S("<") + url + S(">"));
        } else if (call_log_wanted(LOG_GENERAL, 1, domain)) {
            str line;
            str_format1(line, "Could not find geolocation for emergency call from user %s",
                        format_arg_string(account_name(account)));
            call_log(LOG_GENERAL, 1, domain, line, empty_str);
        }
    }
    // The To has to live until here because the default request URI is printed from it.
    name_addr_destroy(to);
    name_addr_destroy(from);
    sip_uri_destroy(dialled_uri);
}

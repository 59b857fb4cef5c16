// What a rung member's phone shows as the caller: the From of its leg,
// built from the call and the display mode the administrator chose.
#include "features/hunt/hunt_leg.h"

#include "calls/control/dialling.h"
#include "calls/trunks/number_forms.h"
#include "calls/trunks/web_language.h"
#include "config/config_hooks.h"
#include "core/format.h"
#include "features/feature_seams.h"
#include "sip/message/name_addr.h"
#include "store/schema_tables.h"
#include "store/table.h"

str expand_display_template(const str& pattern, const hunt_display_vars& vars)
{
    str out;
    int n = string_length(pattern);
    for (int i = 0; i < n; i++) {
        uint8_t c = string_char_at(pattern, i);
        if (c != '$') {
            append_char(out, c);
            continue;
        }
        if (++i >= n)
            break;
        switch (string_char_at(pattern, i)) {
        case '$': append_char(out, '$'); break;
        case 'f': append(out, vars.f); break;
        case 't': append(out, vars.t); break;
        case 'F': append(out, vars.F); break;
        case 'T': append(out, vars.T); break;
        case 'g': append(out, vars.g); break;
        case 'c': append(out, vars.c); break;
        case 'r': append(out, vars.r); break;
        default: break; // no such variable: nothing
        }
    }
    return out;
}

namespace {

str both(const str& first, const str& second)
{
    str out;
    str_format2(out, "%s (%s)", format_arg_string(first), format_arg_string(second));
    return out;
}

str shown_user(int domain, int member, int call, const table_column& column)
{
    name_addr na;
    name_addr_from_text(na, add_caller_display_name(domain, member, get(cobjs, call, column)));
    str user = sip_uri_user(name_addr_uri_const(na));
    name_addr_destroy(na);
    return user;
}

str anonymous_display(int domain)
{
    str entry = str_from_cstr("anonymous");
    if (config_hooks.translate == nullptr)
        return entry;
    str text = config_hooks.translate(str_from_cstr("usr_core_files.htm"), entry, domain_web_language(domain));
    return string_is_empty(text) ? entry : text;
}

// The caller's From with its user in the domain's national form.
void national_from(name_addr& na, int domain, int call, str& national)
{
    name_addr_from_text(na, get(cobjs, call, cobjs_from));
    national = national_number_display(domain, sip_uri_user(name_addr_uri(na)));
    sip_uri_set_user(name_addr_uri(na), national);
    name_addr_set_uri(na, name_addr_uri(na));
}

str printed(name_addr& na)
{
    str out = print_name_addr(na);
    name_addr_destroy(na);
    return out;
}

} // namespace

str hunt_caller_display(int domain, int call, int member, const str& display, const str& mode)
{
    bool clip = equals_cstr(get(cobjs, call, cobjs_clip), "true");
    bool keeps_identity = string_is_empty(mode) || equals_cstr(mode, "original") || equals_cstr(mode, "id");
    // The member is to see the display text, so the caller's restriction
    // must not anonymise the leg; the caller of this puts "clip" back.
    if (!keeps_identity)
        set(cobjs, call, cobjs_clip, str(), false, false);
    if (keeps_identity) {
        const table_column& party = equals_cstr(mode, "original") ? cobjs_ofrom : cobjs_from;
        return add_caller_display_name(domain, member, get(cobjs, call, party));
    }
    name_addr na;
    if (equals_cstr(mode, "display") || equals_cstr(mode, "cmc1") || equals_cstr(mode, "cmc2")) {
        name_addr_from_text(na, add_caller_display_name(domain, member, get(cobjs, call, cobjs_from)));
        str cmc = get(cobjs, call, cobjs_cmc);
        if (equals_cstr(mode, "display"))
            name_addr_set_display(na, clip ? display : both(display, name_addr_display(na)));
        else if (!string_is_empty(cmc) && equals_cstr(mode, "cmc1"))
            name_addr_set_display(na, both(name_addr_display(na), cmc));
        else if (!string_is_empty(cmc)) {
            name_addr_set_display(na, both(sip_uri_user(name_addr_uri(na)), cmc));
            sip_uri_set_user(name_addr_uri(na), cmc);
            name_addr_set_uri(na, name_addr_uri(na));
        }
        return printed(na);
    }
    if (equals_cstr(mode, "name") || equals_cstr(mode, "number")) {
        str national;
        national_from(na, domain, call, national);
        if (equals_cstr(mode, "name") || string_is_empty(national) || clip)
            name_addr_set_display(na, display);
        else
            name_addr_set_display(na, both(display, national));
        return printed(na);
    }
    if (equals_cstr(mode, "anonymous")) {
        name_addr_from_text(na, get(cobjs, call, cobjs_from));
        sip_uri_set_user(name_addr_uri(na), str_from_cstr("anonymous"));
        name_addr_set_uri(na, name_addr_uri(na));
        name_addr_set_display(na, anonymous_display(domain));
        return printed(na);
    }
    // Any other text is a template; mode names are case-sensitive, so
    // "Number" is a template without variables.
    hunt_display_vars vars;
    vars.f = shown_user(domain, member, call, cobjs_from);
    vars.t = shown_user(domain, member, call, cobjs_to);
    vars.F = shown_user(domain, member, call, cobjs_ofrom);
    vars.T = shown_user(domain, member, call, cobjs_oto);
    vars.g = display;
    vars.c = get(cobjs, call, cobjs_cmc);
    int main_leg = to_int(get(cobjs, call, cobjs_leg));
    int trunk = to_int(get(legs, main_leg, legs_trunk));
    vars.r = trunk != 0 ? get(trunks, trunk, trunks_name) : str();
    str text = replace_all(expand_display_template(mode, vars), str_from_cstr("()"), str());
    text = trim(text, str_from_cstr(" \t\r\n"));
    name_addr_from_text(na, add_caller_display_name(domain, member, get(cobjs, call, cobjs_from)));
    name_addr_set_display(na, text);
    return printed(na);
}

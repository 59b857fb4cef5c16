// What a rung member's phone shows as the caller: the From of its leg,
// built from the call and the display mode the administrator chose.
#include "features/hunt/hunt_leg.h"

#include "calls/control/call_phases.h"
#include "calls/control/dialling.h"
#include "calls/trunks/number_forms.h"
#include "calls/trunks/web_language.h"
#include "config/config_hooks.h"
#include "core/format.h"
#include "features/feature_seams.h"
#include "store/schema_tables.h"
#include "store/table.h"

// The pattern is scanned once from left to right and inserted values are not scanned again, so a
// "$" inside a display name stays plain text. With g "Sales" and c "77", "$g ($c)" becomes "Sales
// (77)".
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
        // The increment steps onto the letter after the "$", so the loop goes on behind it. A
        // pattern that ends in "$" stops here: "end$" gives "end".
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

str shown(int domain, int member, int call, const table_column& column)
{
    return add_caller_display_name(domain, member, get(cobjs, call, column));
}

// The plain word is both the key for the translation and the fallback when no translator is
// installed or it returns an empty text.
str anonymous_display(int domain)
{
    str entry = str_from_cstr("anonymous");
    if (config_hooks.translate == nullptr)
        return entry;
    str text = config_hooks.translate(str_from_cstr("usr_core_files.htm"), entry, domain_web_language(domain));
    return string_is_empty(text) ? entry : text;
}

} // namespace

// Blanks the call's "clip" as a side effect in the modes that show the display text.
// ring_extension therefore saves the column before this call and restores it once the member's
// legs are placed.
str hunt_caller_display(int domain, int call, int member, const str& display, const str& mode)
{
    // Read before the column is blanked below, because the "display" and "number" branches still
    // need the old value.
    bool clip = equals_cstr(get(cobjs, call, cobjs_clip), "true");
    bool keeps_identity = string_is_empty(mode) || equals_cstr(mode, "original") || equals_cstr(mode, "id");
    // The member is to see the display text, so the caller's restriction
    // must not anonymise the leg; the caller of this puts "clip" back.
    if (!keeps_identity)
        set(cobjs, call, cobjs_clip, str(), false, false);
    if (keeps_identity) {
        // Only "original" takes the party from "ofrom"; an empty mode and "id" both use the
        // current "from".
        const table_column& party = equals_cstr(mode, "original") ? cobjs_ofrom : cobjs_from;
        return add_caller_display_name(domain, member, get(cobjs, call, party));
    }
    if (equals_cstr(mode, "display") || equals_cstr(mode, "cmc1") || equals_cstr(mode, "cmc2")) {
        str caller = shown(domain, member, call, cobjs_from);
        str cmc = get(cobjs, call, cobjs_cmc);
        // With display "Sales" and caller "Bob" this shows "Sales (Bob)", but only "Sales" when
        // the caller is restricted.
        if (equals_cstr(mode, "display"))
            return name_addr_with_display(caller, clip ? display : both(display, name_addr_display_part(caller)));
        // Without a "cmc" value there is nothing to add, so "cmc1" and "cmc2" both show the caller
        // unchanged.
        if (string_is_empty(cmc))
            return caller;
        if (equals_cstr(mode, "cmc1"))
            return name_addr_with_display(caller, both(name_addr_display_part(caller), cmc));
        // The old user part goes into the text before it is replaced in the address: user 0301234
        // with cmc 42 gives "0301234 (42)" and the address user 42.
        return name_addr_with_user(name_addr_with_display(caller, both(name_addr_user_part(caller), cmc)), cmc);
    }
    if (equals_cstr(mode, "name") || equals_cstr(mode, "number")) {
        str from = get(cobjs, call, cobjs_from);
        str national = national_number_display(domain, name_addr_user_part(from));
        from = name_addr_with_user(from, national);
        // The number is added in brackets only for "number", and only when there is one and the
        // caller is not restricted.
        if (equals_cstr(mode, "name") || string_is_empty(national) || clip)
            return name_addr_with_display(from, display);
        return name_addr_with_display(from, both(display, national));
    }
    if (equals_cstr(mode, "anonymous"))
        return name_addr_with_display(name_addr_with_user(get(cobjs, call, cobjs_from), str_from_cstr("anonymous")),
                                      anonymous_display(domain));
    // Any other text is a template; mode names are case-sensitive, so
    // "Number" is a template without variables.
    hunt_display_vars vars;
    vars.f = name_addr_user_part(shown(domain, member, call, cobjs_from));
    vars.t = name_addr_user_part(shown(domain, member, call, cobjs_to));
    vars.F = name_addr_user_part(shown(domain, member, call, cobjs_ofrom));
    vars.T = name_addr_user_part(shown(domain, member, call, cobjs_oto));
    vars.g = display;
    vars.c = get(cobjs, call, cobjs_cmc);
    int main_leg = to_int(get(cobjs, call, cobjs_leg));
    // The trunk is that of the call's main leg; a value of 0 leaves "$r" empty.
    int trunk = to_int(get(legs, main_leg, legs_trunk));
    vars.r = trunk != 0 ? get(trunks, trunk, trunks_name) : str();
    // Brackets around an empty variable disappear: "$g ($c)" without a cmc expands to "Sales ()",
    // becomes "Sales " here and "Sales" after the trim.
    str text = replace_all(expand_display_template(mode, vars), str_from_cstr("()"), str());
    text = trim(text, str_from_cstr(" \t\r\n"));
    return name_addr_with_display(shown(domain, member, call, cobjs_from), text);
}

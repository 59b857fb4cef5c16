// The Panasonic key sections (a line form and two XML forms chosen by the
// selector), the Polycom line keys with their busy-lamp resource list, and
// the Polycom speed-dial directory.
#include "provisioning/buttons/key_renderers.h"

#include <vector>

#include "config/accounts.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/phone_number.h"
#include "core/str_literal.h"
#include "provisioning/buttons/button_labels.h"
#include "provisioning/buttons/key_frame.h"

namespace {

// What a key dials or watches when its type has no form of its own.
str contact_text(int domain, const button& b)
{
    const str& t = b.type;
    int target = find_account(domain, b.parameter);
    if (equals_cstr(t, "intercom") && target != 0)
        return key_feature(domain, KEY_CODE_INTERCOM) + account_name(target);
    if (equals_cstr(t, "vm") && target != 0)
        return key_feature(domain, KEY_CODE_GOVM) + account_name(target);
    if (equals_cstr(t, "group"))
        return key_feature(domain, KEY_CODE_PICKUP);
    if (equals_cstr(t, "login"))
        return key_feature(domain, KEY_CODE_AGENT_TOGGLE) + b.parameter;
    return target == 0 ? str() : account_name(target);
}

int positive_or_one(const str& identity)
{
    int n = to_int(identity);
    return n <= 0 ? 1 : n;
}

const char* const flex_form =
    "<Button idx=\"%m\">\n"
    "  <FLEX_BUTTON_FACILITY_ACT perm=\"RW\" access=\"AU\">%d</FLEX_BUTTON_FACILITY_ACT>\n"
    "  <FLEX_BUTTON_FACILITY_ARG perm=\"RW\" access=\"AU\">%m</FLEX_BUTTON_FACILITY_ARG>\n"
    "  <FLEX_BUTTON_LABEL perm=\"RW\" access=\"AU\">%m</FLEX_BUTTON_LABEL>\n"
    "  <FLEX_BUTTON_LINE perm=\"RW\" access=\"AU\">%d</FLEX_BUTTON_LINE>\n"
    "</Button>\n";

const char* const kem_form =
    "<Button idx=\"%m\">\n"
    "  <KEM1_BUTTON_FACILITY_ACT perm=\"RW\" access=\"AU\">%d</KEM1_BUTTON_FACILITY_ACT>\n"
    "  <KEM1_BUTTON_FACILITY_ARG perm=\"RW\" access=\"AU\">%m</KEM1_BUTTON_FACILITY_ARG>\n"
    "  <KEM1_BUTTON_FACILITY_LABEL perm=\"RW\" access=\"AU\">%m</KEM1_BUTTON_FACILITY_LABEL>\n"
    "  <KEM1_BUTTON_FACILITY_LINE perm=\"RW\" access=\"AU\">%d</KEM1_BUTTON_FACILITY_LINE>\n"
    "</Button>\n";

} // namespace

str render_panasonic_buttons(int account, const str& mac, const str& selector)
{
    key_frame f;
    key_frame_load(account, mac, f);
    bool line_form = equals_cstr(selector, "UT1X");
    bool flex = equals_cstr(selector, "Flex");
    int n = string_length(selector);
    std::vector<str> pieces;
    for (const button& b : f.list) {
        if (string_length(b.number) < n || !equals(str_left(b.number, n), selector))
            continue;
        str index = substr_from(b.number, n);
        int line = positive_or_one(b.identity);
        int kind = 2;
        str argument;
        if (equals_cstr(b.type, "none"))
            kind = 0;
        else if (equals_cstr(b.type, "speed"))
            kind = 1, argument = b.parameter;
        else
            argument = contact_text(f.domain, b);
        str label = button_label(account, f.domain, b);
        str piece;
        if (line_form) {
            if (kind == 0)
                continue;
            str i = line_value(index);
            str_format(piece,
                       "FLEX_BUTTON_FACILITY_ACT%s=\"%s\"\r\nFLEX_BUTTON_FACILITY_ARG%s=\"%s\"\r\n"
                       "FLEX_BUTTON_LABEL%s=\"%s\"\r\nFLEX_BUTTON_LINE%s=\"%d\"\r\n",
                       8, format_arg_string(i),
                       format_arg_cstr(kind == 1 ? "X_PANASONIC_IPTEL_ONETOUCH" : "X_PANASONIC_IPTEL_CONTACT"),
                       format_arg_string(i), format_arg_string(line_value(argument)), format_arg_string(i),
                       format_arg_string(line_value(label)), format_arg_string(i), format_arg_int(line));
        } else {
            str_format(piece, flex ? flex_form : kem_form, 5, format_arg_string(index), format_arg_int(kind),
                       format_arg_string(argument), format_arg_string(label), format_arg_int(line));
        }
        pieces.push_back(piece);
    }
    return join_key_chunks(pieces);
}

str render_polycom_buttons(int account, const str& mac)
{
    key_frame f;
    key_frame_load(account, mac, f);
    if (f.list.empty()) {
        button line;
        line.number = S("1");
        line.type = S("private");
        f.list.push_back(line);
    }
    int speed_dial = 1, resource = 0;
    std::vector<str> resources, keys;
    for (const button& b : f.list) {
        const str& t = b.type;
        // The number is part of the phone's parameter names.
        if (!is_xml_name_part(b.number) || string_is_empty(b.number))
            continue;
        const str& number = b.number;
        str text;
        if (equals_cstr(t, "none")) {
            str_format1(text, "lineKey.%s.category=\"Unassigned\"\n", format_arg_string(number));
        } else if (equals_cstr(t, "private")) {
            str_format3(text, "lineKey.%s.category=\"Line\"\nlineKey.%s.index=\"%d\"\n", format_arg_string(number),
                        format_arg_string(number), format_arg_int(positive_or_one(b.identity)));
        } else if (equals_cstr(t, "speed")) {
            str_format3(text, "lineKey.%s.category=\"SpeedDial\"\nlineKey.%s.index=\"%d\"\n",
                        format_arg_string(number), format_arg_string(number), format_arg_int(speed_dial++));
        } else {
            str_format1(text, "lineKey.%s.category=\"BLF\"\n", format_arg_string(number));
            resource++;
            str entry;
            str_format(entry,
                       "attendant.resourceList.%d.address=\"%m\"\nattendant.resourceList.%d.label=\"%m\"\n"
                       "attendant.resourceList.%d.type=\"%m\"\n",
                       6, format_arg_int(resource), format_arg_string(contact_text(f.domain, b)),
                       format_arg_int(resource), format_arg_string(button_label(account, f.domain, b)),
                       format_arg_int(resource), format_arg_string(S("normal")));
            resources.push_back(entry);
        }
        keys.push_back(text);
    }
    return join_key_chunks(resources) + join_key_chunks(keys);
}

str render_polycom_adrbook(int account, const str& mac)
{
    key_frame f;
    key_frame_load(account, mac, f);
    std::vector<str> items;
    int counter = 1;
    for (const button& b : f.list) {
        if (!equals_cstr(b.type, "speed"))
            continue;
        str item;
        str_format3(item, "<item><sd>%d</sd><ct>%m</ct><lb>%m</lb></item>", format_arg_int(counter++),
                    format_arg_string(normalize_phone_number(f.domain, b.parameter)),
                    format_arg_string(button_label(account, f.domain, b)));
        items.push_back(item);
    }
    return join_key_chunks(items);
}

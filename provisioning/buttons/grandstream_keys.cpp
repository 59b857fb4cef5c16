// The Grandstream key sections: numbered P-values with per-family key
// codes, and named key items.
#include "provisioning/buttons/key_renderers.h"

#include <vector>

#include "config/accounts.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "provisioning/buttons/button_labels.h"
#include "provisioning/buttons/key_frame.h"

namespace {

// Key codes by mode 1..8: multicast page, busy lamp, speed, ldap, dtmf,
// private, record, transfer, any other type.
const int mode_codes[8][9] = {
    { 23, 11, 10, 21, 15, 0, 0, 18, 0 },  { 13, 1, 0, 11, 5, 0, 0, 8, 0 },    { 23, 11, 10, 21, 15, 0, 24, 18, -1 },
    { 13, 1, 0, 11, 5, -1, 14, 8, -1 },   { 1, 1, 0, 21, 5, 0, 0, 8, 0 },     { 23, 11, 10, 21, 15, 0, 24, 18, -1 },
    { 13, 1, 0, 11, 5, -1, 14, 8, -1 },   { 13, 1, 0, 11, 5, -1, 14, 8, -1 },
};

int line_index(const button& b)
{
    int n = to_int(b.identity);
    return n > 0 ? n - 1 : 0;
}

bool is_busy_lamp_kind(const str& type)
{
    return is_watching_key(type, true) || equals_cstr(type, "intercom") || equals_cstr(type, "vm") ||
           equals_cstr(type, "dnd") || equals_cstr(type, "login") || equals_cstr(type, "cell");
}

int mode_code(const button& b, bool multicast)
{
    int mode = to_int(b.mode);
    if (mode < 1 || mode > 8)
        return 0;
    const int* row = mode_codes[mode - 1];
    const str& t = b.type;
    if (multicast)
        return row[0];
    if (is_busy_lamp_kind(t))
        return row[1];
    static const char* const columns[] = { "speed", "ldap", "dtmf", "private", "record", "transfer" };
    for (int i = 0; i < 6; i++)
        if (equals_cstr(t, columns[i]))
            return row[2 + i];
    return row[8];
}

str value_of(int domain, const button& b, int multicast_group)
{
    const str& t = b.type;
    if (multicast_group != 0)
        return get_account_setting(multicast_group, S("ip"));
    if (is_watching_key(t, true) || equals_cstr(t, "speed") || equals_cstr(t, "dtmf"))
        return b.parameter;
    if (equals_cstr(t, "intercom"))
        return key_feature(domain, KEY_CODE_INTERCOM) + b.parameter;
    if (equals_cstr(t, "vm"))
        return key_feature(domain, KEY_CODE_GOVM) + b.parameter;
    if (equals_cstr(t, "login"))
        return key_feature(domain, KEY_CODE_AGENT_TOGGLE) + b.parameter;
    if (equals_cstr(t, "redirect"))
        return key_feature(domain, KEY_CODE_CFAT) + b.parameter;
    if (equals_cstr(t, "dnd"))
        return key_feature(domain, KEY_CODE_DNDT);
    if (equals_cstr(t, "cell"))
        return key_feature(domain, KEY_CODE_C3);
    return str();
}

// The "name=value" items of a "grandstream" key, later ones winning.
void raw_items(const str& parameter, str& type, str& account, str& label)
{
    for (const str& item : split(parameter, ';')) {
        std::vector<str> parts = split(item, '=');
        if (parts.size() < 2)
            continue;
        if (equals_cstr(parts[0], "type"))
            type = parts[1];
        else if (equals_cstr(parts[0], "account"))
            account = parts[1];
        else if (equals_cstr(parts[0], "label"))
            label = parts[1];
    }
}

} // namespace

str render_grandstream_buttons(int account, const str& mac)
{
    key_frame f;
    key_frame_load(account, mac, f);
    std::vector<str> pieces;
    for (const button& b : f.list) {
        std::vector<str> words = split(b.number, ' ');
        auto word = [&](size_t i, int fallback) { return i < words.size() ? to_int(words[i]) : fallback; };
        int pt = word(0, 0);
        int pa = word(1, pt + 1);
        int pn = word(2, pa + 1);
        int pv = word(3, pn + 1);
        int code = 0;
        str value;
        if (equals_cstr(b.type, "grandstream")) {
            str type, label;
            raw_items(b.parameter, type, value, label);
            code = to_int(type);
        } else if (equals_cstr(b.type, "group")) {
            int mode = to_int(b.mode);
            code = mode == 1 || mode == 3 ? 11 : 1;
            value = key_feature(f.domain, KEY_CODE_PICKUP);
        } else {
            int target = equals_cstr(b.type, "page") ? find_account(f.domain, b.parameter) : 0;
            int group = is_multicast_paging_group(target) ? target : 0;
            code = mode_code(b, group != 0);
            value = value_of(f.domain, b, group);
        }
        str piece;
        str_format(piece, "<P%d>%d</P%d>\n<P%d>%d</P%d>\n<P%d>%m</P%d>\n<P%d>%m</P%d>", 12, format_arg_int(pt),
                   format_arg_int(code), format_arg_int(pt), format_arg_int(pa), format_arg_int(line_index(b)),
                   format_arg_int(pa), format_arg_int(pn), format_arg_string(button_label(account, f.domain, b)),
                   format_arg_int(pn), format_arg_int(pv), format_arg_string(value), format_arg_int(pv));
        pieces.push_back(piece);
    }
    return join_key_chunks(pieces);
}

str render_grandstream2_buttons(int account, const str& mac)
{
    key_frame f;
    key_frame_load(account, mac, f);
    std::vector<str> items;
    for (const button& b : f.list) {
        const str& t = b.type;
        str mode, value, label = button_label(account, f.domain, b);
        bool full = true, with_value = true;
        if (equals_cstr(t, "grandstream")) {
            str own_label;
            raw_items(b.parameter, mode, value, own_label);
            if (!string_is_empty(own_label))
                label = own_label;
        } else if (equals_cstr(t, "local")) {
            mode = S("None"), full = false;
        } else if (equals_cstr(t, "private")) {
            mode = S("Line"), full = false;
        } else if (equals_cstr(t, "group")) {
            mode = S("BLF"), value = key_feature(f.domain, KEY_CODE_PICKUP);
        } else if (equals_cstr(t, "page") && is_multicast_paging_group(account)) {
            mode = S("MulticastPaging"), value = get_account_setting(account, S("ip"));
        } else if (is_watching_key(t, true)) {
            mode = S("BLF"), value = b.parameter;
        } else if (equals_cstr(t, "intercom")) {
            mode = S("BLF"), value = key_feature(f.domain, KEY_CODE_INTERCOM) + b.parameter;
        } else if (equals_cstr(t, "vm")) {
            mode = S("VoiceMail"), value = key_feature(f.domain, KEY_CODE_GOVM) + b.parameter;
        } else if (equals_cstr(t, "speed")) {
            mode = S("SpeedDial"), value = b.parameter;
        } else if (equals_cstr(t, "dtmf")) {
            mode = S("DialDTMF"), value = b.parameter;
        } else if (equals_cstr(t, "login")) {
            mode = S("BLF"), value = key_feature(f.domain, KEY_CODE_AGENT_TOGGLE) + b.parameter;
        } else if (equals_cstr(t, "redirect")) {
            mode = S("BLF"), value = key_feature(f.domain, KEY_CODE_CFAT) + b.parameter;
        } else if (equals_cstr(t, "dnd")) {
            mode = S("BLF"), value = key_feature(f.domain, KEY_CODE_DNDT);
        } else if (equals_cstr(t, "cell")) {
            mode = S("BLF"), value = key_feature(f.domain, KEY_CODE_C3);
        } else if (equals_cstr(t, "record")) {
            mode = S("Record"), with_value = false;
        } else {
            mode = S("None"), full = false;
        }
        // The number names the item's parameter.
        if (!is_xml_name_part(b.number))
            continue;
        str item;
        str_format2(item, "<item name=\"pks.%m\">\n  <part name=\"keyMode\">%m</part>\n", format_arg_string(b.number),
                    format_arg_string(mode));
        if (full) {
            str part;
            str_format2(part, "  <part name=\"account\">Account%d</part>\n  <part name=\"description\">%m</part>\n",
                        format_arg_int(line_index(b)), format_arg_string(label));
            append(item, part);
            if (with_value) {
                str_format1(part, "  <part name=\"value\">%m</part>\n", format_arg_string(value));
                append(item, part);
            }
        }
        append(item, S("</item>\n"));
        items.push_back(item);
    }
    return join_key_chunks(items);
}

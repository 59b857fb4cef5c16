// The Fanvil key sections: a line form and an XML form, each rendering
// the keys whose number's third word is the selector.
#include "provisioning/buttons/key_renderers.h"

#include <cstring>
#include <vector>

#include "config/accounts.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "provisioning/buttons/button_labels.h"
#include "provisioning/buttons/key_frame.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// Group name and key index of a selected key; false when not selected.
bool fanvil_selected(const button& b, const str& selector, str& group, str& index)
{
    std::vector<str> words = split(b.number, ' ');
    if (words.size() < 3 || !equals(words[2], selector))
        return false;
    group = words[0];
    index = words[1];
    return true;
}

str remove_colons(const str& text)
{
    str out;
    for (int i = 0; i < string_length(text); i++)
        if (string_char_at(text, i) != ':')
            append_char(out, static_cast<uint8_t>(string_char_at(text, i)));
    return out;
}

str format3(const char* format, const str& a, const str& b, const str& c)
{
    str out;
    str_format3(out, format, format_arg_string(a), format_arg_string(b), format_arg_string(c));
    return out;
}

} // namespace

str render_fanvil1_buttons(int account, const str& mac, const str& selector)
{
    key_frame f;
    key_frame_load(account, mac, f);
    std::vector<str> pieces;
    for (const button& b : f.list) {
        str group, index;
        if (!fanvil_selected(b, selector, group, index) || equals_cstr(b.type, "local"))
            continue;
        const str& t = b.type;
        str line = string_is_empty(b.identity) ? S("1") : b.identity;
        str pickup = key_feature(f.domain, KEY_CODE_PICKUP);
        int type = 0;
        str value;
        int target = find_account(f.domain, b.parameter);
        if (equals_cstr(t, "private")) {
            type = 2;
        } else if (equals_cstr(t, "dtmf")) {
            type = 4, value = b.parameter;
        } else if (equals_cstr(t, "page") && is_multicast_paging_group(target)) {
            type = 14, value = get_account_setting(target, S("ip")) + S("/0");
        } else if ((is_watching_key(t, true) || equals_cstr(t, "park")) && target != 0) {
            type = 1, value = format3("%s@%s/bc%s", account_name(target), line, pickup);
        } else if (equals_cstr(t, "group")) {
            type = 1, value = format3("%s@%s/bc%s", pickup, line, str());
        } else if (equals_cstr(t, "speed")) {
            type = 1, value = format3("%s@%s/f%s", b.parameter, line, str());
        } else if (equals_cstr(t, "intercom") && target != 0) {
            type = 1, value = format3("%s@%s/bc%s", key_feature(f.domain, KEY_CODE_INTERCOM) + account_name(target), line, str());
        } else if (equals_cstr(t, "vm") && target != 0) {
            type = 1, value = format3("%s@%s/bc%s", key_feature(f.domain, KEY_CODE_GOVM) + account_name(target), line, str());
        } else if (equals_cstr(t, "ldap")) {
            type = 3, value = S("F_LDAP@") + line;
        } else if (equals_cstr(t, "record")) {
            type = 3, value = S("F_REC");
        }
        str name = line_value(group + index);
        str piece;
        str_format(piece, "%s Type         :%d\n%s Value        :%s\n%s Title        :%s", 6, format_arg_string(name),
                   format_arg_int(type), format_arg_string(name), format_arg_string(line_value(value)),
                   format_arg_string(name), format_arg_string(line_value(remove_colons(button_label(account, f.domain, b)))));
        pieces.push_back(piece);
    }
    return join_key_chunks(pieces);
}

str render_fanvil2_buttons(int account, const str& mac, const str& selector, const str& base_url,
                           std::map<int, int>& secrets)
{
    key_frame f;
    key_frame_load(account, mac, f);
    str out;
    bool first = true;
    for (const button& b : f.list) {
        str group, index;
        if (!fanvil_selected(b, selector, group, index) || equals_cstr(b.type, "local"))
            continue;
        // The group is the element's name.
        if (!is_xml_name(group))
            continue;
        const str& t = b.type;
        int line = key_line_number(b);
        str n = str_from_int(line);
        str pickup = key_feature(f.domain, KEY_CODE_PICKUP);
        int type = 0;
        str value = b.parameter;
        int target = find_account(f.domain, b.parameter);
        // Where the device password sits inside value, when it does.
        int secret_at = -1, secret_length = 0;
        if (equals_cstr(t, "private")) {
            type = 2, value = S("SIP") + n;
        } else if (equals_cstr(t, "dtmf")) {
            type = 4;
        } else if (equals_cstr(t, "page") && is_multicast_paging_group(target)) {
            type = 14, value = get_account_setting(target, S("ip")) + S("/PCMU");
        } else if (equals_cstr(t, "page") && target != 0) {
            type = 1, value = format3("%s@%s/bc%s", account_name(target), n, pickup);
        } else if (is_watching_key(t, false) && !equals_cstr(t, "park") && target != 0) {
            type = 1, value = format3("%s@%s/bb%s", account_name(target), n, pickup);
        } else if (equals_cstr(t, "park") && target != 0) {
            type = 1, value = format3("%s@%s/c%s", account_name(target), n, str());
        } else if (equals_cstr(t, "group")) {
            type = 1, value = format3("%s@%s/bc%s", pickup, n, str());
        } else if (equals_cstr(t, "speed")) {
            type = 1, value = format3("%s@%s/f%s", b.parameter, n, str());
        } else if (equals_cstr(t, "intercom") && target != 0) {
            type = 1, value = format3("%s@%s/bc%s", key_feature(f.domain, KEY_CODE_INTERCOM) + account_name(target), n, str());
        } else if (equals_cstr(t, "vm") && target != 0) {
            type = 1, value = format3("%s@%s/bc%s", key_feature(f.domain, KEY_CODE_GOVM) + account_name(target), n, str());
        } else if (equals_cstr(t, "ldap")) {
            type = 3, value = S("F_LDAPCONTACTS:") + n;
        } else if (equals_cstr(t, "record")) {
            type = 3, value = S("F_RECORD");
        } else if (equals_cstr(t, "minibrowser")) {
            type = 21;
            int row = find_row(macs, macs_adr.name, mac);
            if (row != 0) {
                str scheme, rest = base_url;
                for (const char* s : { "https://", "http://" }) {
                    if (string_length(base_url) >= static_cast<int>(strlen(s)) &&
                        equals_cstr(str_left(base_url, static_cast<int>(strlen(s))), s)) {
                        scheme = S(s);
                        rest = substr_from(base_url, string_length(scheme));
                        break;
                    }
                }
                if (string_is_empty(scheme))
                    rest = str();
                str password = get(macs, row, macs_pass);
                str head = scheme + mac + S(":");
                value = head + password + S("@") + rest + S("app/fanvil");
                secret_at = string_length(head);
                secret_length = string_length(password);
            }
        }
        str head;
        str_format(head, "<%s index=\"%m\">\n <Type>%d</Type>\n <Value>", 3, format_arg_string(group),
                   format_arg_string(index), format_arg_int(type));
        if (!first)
            append_char(out, '\n');
        first = false;
        append(out, head);
        if (secret_at >= 0 && secret_length > 0) {
            // The escaped value: the password's place is where its escaped
            // form starts, its length that of the escaped form.
            str before = xml_escape(str_left(value, secret_at));
            str secret = xml_escape(substr(value, secret_at, secret_length));
            secrets[string_length(out) + string_length(before)] = string_length(secret);
        }
        str tail;
        str_format4(tail, "%m</Value>\n <Title>%m</Title>\n <ICON>%m</ICON>\n</%s>\n", format_arg_string(value),
                    format_arg_string(button_label(account, f.domain, b)), format_arg_string(S("Green")),
                    format_arg_string(group));
        append(out, tail);
    }
    return out;
}

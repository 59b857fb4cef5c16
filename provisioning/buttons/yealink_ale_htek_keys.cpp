// The Yealink, ALE and Htek key sections: each key function is a number
// of the vendor's type-code table.
#include "provisioning/buttons/key_renderers.h"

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

namespace {

enum code_vendor { CODE_YEALINK, CODE_ALE, CODE_HTEK };

struct type_codes {
    const char* type;
    int yealink, ale, htek;
};

const type_codes code_table[] = {
    { "private", 15, 23, 1 },  { "attendant", 16, 59, 3 }, { "hunt", 16, 59, 3 },     { "queue", 16, 59, 3 },
    { "extension", 16, 59, 3 }, { "conference", 16, 59, 3 }, { "flag", 16, 59, 3 },   { "park", 10, 17, 3 },
    { "ivrnode", 16, 59, 3 },  { "coline", 16, 59, 3 },    { "prefix", 40, 0, 0 },    { "url", 17, 0, 0 },
    { "page", 16, 59, 3 },     { "speed", 13, 1, 2 },      { "intercom", 16, 59, 3 }, { "vm", 16, 59, 3 },
    { "ldap", 38, 38, 15 },    { "dnd", 5, 5, 21 },        { "redirect", 2, 2, 3 },   { "dtmf", 11, 11, 0 },
    { "login", 16, 59, 3 },    { "record", 25, 25, 0 },    { "group", 16, 59, 3 },    { "cell", 16, 59, 3 },
};

// The multicast address of the paging group the parameter names, when it
// is one that pages peer to peer; "" otherwise.
str multicast_address(int domain, const str& name)
{
    int group = find_account(domain, name);
    return is_multicast_paging_group(group) ? get_account_setting(group, S("ip")) : str();
}

// The code and value of a key ("yealink" keys: code 0, the parameter).
int key_code(int domain, const button& b, code_vendor vendor, str& value)
{
    const str& t = b.type;
    value = b.parameter;
    int code = 0;
    for (const type_codes& row : code_table) {
        if (equals_cstr(t, row.type)) {
            code = vendor == CODE_YEALINK ? row.yealink : vendor == CODE_ALE ? row.ale : row.htek;
            break;
        }
    }
    bool with_code = vendor != CODE_HTEK;
    if (equals_cstr(t, "page") && with_code) {
        str address = multicast_address(domain, b.parameter);
        if (!string_is_empty(address)) {
            code = 24;
            value = address;
        }
    } else if (equals_cstr(t, "intercom") && with_code) {
        value = key_feature(domain, KEY_CODE_INTERCOM) + b.parameter;
    } else if (equals_cstr(t, "vm") && with_code) {
        value = key_feature(domain, KEY_CODE_GOVM) + b.parameter;
    } else if (equals_cstr(t, "login")) {
        value = key_feature(domain, KEY_CODE_AGENT_TOGGLE) + b.parameter;
    } else if (equals_cstr(t, "group")) {
        value = key_feature(domain, KEY_CODE_PICKUP);
    }
    return code;
}

str or_null(const str& text) { return string_is_empty(text) ? S("%NULL%") : text; }

} // namespace

str render_yealink_buttons(int account, const str& mac, const str& model)
{
    key_frame f;
    key_frame_load(account, mac, f);
    bool one_less = equals_cstr(model, "T38G") || equals_cstr(model, "T32G");
    std::vector<str> chunks;
    for (const button& b : f.list) {
        if (equals_cstr(b.type, "local"))
            continue;
        str value;
        int code = key_code(f.domain, b, CODE_YEALINK, value);
        str pickup = b.pickup, phonebook;
        if (equals_cstr(b.type, "yealink")) {
            for (const str& part : split(b.parameter, ';')) {
                int eq = find_char(part, '=');
                if (eq < 1)
                    continue;
                str name = str_left(part, eq), setting = substr_from(part, eq + 1);
                if (equals_cstr(name, "value"))
                    value = setting;
                else if (equals_cstr(name, "type"))
                    code = to_int(setting);
                else if (equals_cstr(name, "pickup"))
                    pickup = setting;
                else if (equals_cstr(name, "phonebook"))
                    phonebook = setting;
            }
        }
        int line = key_line_number(b) - (one_less ? 1 : 0);
        str line_text = code == 0 ? S("null") : str_from_int(line);
        str code_text = code == 0 ? S("null") : str_from_int(code);
        str n = line_value(b.number);
        str chunk;
        str_format(chunk,
                   "%s.line = %s\n%s.value = %s\n%s.pickup_value = %s\n%s.type = %s\n%s.xml_phonebook = %s\n"
                   "%s.label = %s\n",
                   12, format_arg_string(n), format_arg_string(line_text), format_arg_string(n),
                   format_arg_string(or_null(line_value(value))), format_arg_string(n),
                   format_arg_string(or_null(line_value(pickup))), format_arg_string(n), format_arg_string(code_text),
                   format_arg_string(n), format_arg_string(or_null(line_value(phonebook))), format_arg_string(n),
                   format_arg_string(or_null(line_value(button_label(account, f.domain, b)))));
        chunks.push_back(chunk);
    }
    return join_key_chunks(chunks);
}

str render_ale_buttons(int account, const str& mac, const str&)
{
    key_frame f;
    key_frame_load(account, mac, f);
    std::vector<str> chunks;
    for (const button& b : f.list) {
        if (equals_cstr(b.type, "local"))
            continue;
        str value;
        int code = equals_cstr(b.type, "yealink") ? 0 : key_code(f.domain, b, CODE_ALE, value);
        if (equals_cstr(b.type, "yealink"))
            value = b.parameter;
        str n = xml_escape(b.number);
        str chunk;
        str_format(chunk,
                   "<setting id=\"PhoneProgKey%sNumber\" value=\"%m\"/>\n"
                   "<setting id=\"PhoneProgKey%sLabel\" value=\"%m\"/>\n"
                   "<setting id=\"PhoneProgKey%sType\" value=\"%d\"/>\n",
                   6, format_arg_string(n), format_arg_string(value), format_arg_string(n),
                   format_arg_string(button_label(account, f.domain, b)), format_arg_string(n), format_arg_int(code));
        chunks.push_back(chunk);
    }
    return join_key_chunks(chunks);
}

str render_htek_buttons(int account, const str& mac)
{
    key_frame f;
    key_frame_load(account, mac, f);
    std::vector<str> chunks;
    for (const button& b : f.list) {
        str value;
        int code = equals_cstr(b.type, "local") ? 0 : key_code(f.domain, b, CODE_HTEK, value);
        if (equals_cstr(b.type, "local"))
            value = b.parameter;
        int identity = to_int(b.identity);
        str index = str_from_int(identity != 0 ? identity - 1 : 255);
        std::vector<str> parts = split(b.number, ',');
        str prefix = parts.empty() ? str() : parts[0];
        // The prefix names the phone's parameters.
        if (!is_xml_name_part(prefix))
            continue;
        int p[7] = { 0, 0, 0, 0, 0, 0, 0 };
        for (size_t i = 1; i < parts.size() && i < 7; i++)
            p[i] = to_int(parts[i]);
        str label = button_label(account, f.domain, b);
        str code_text = str_from_int(code);
        auto element = [&](int number, const char* name, const str& text) {
            str line;
            str_format(line, "<P%d para=\"%s.%s\">%m</P%d>\n", 5, format_arg_int(number), format_arg_string(prefix),
                       format_arg_cstr(name), format_arg_string(text), format_arg_int(number));
            return line;
        };
        auto empty_element = [&](int number) {
            str line;
            str_format2(line, "<P%d para=\"%s.PickupCode\" />\n", format_arg_int(number), format_arg_string(prefix));
            return line;
        };
        str chunk;
        if (p[6] != 0) {
            chunk = element(p[1], "Type", code_text) + element(p[2], "Mode", S("0")) + element(p[3], "Value", value) +
                    element(p[4], "Label", label) + element(p[5], "Account", index) + empty_element(p[6]);
        } else {
            int n = p[1];
            chunk = element(n, "KeyType", code_text) + element(n + 1, "Value", value) +
                    element(n + 2, "Label", label) + element(n + 3, "Account", index) + empty_element(n + 4);
        }
        chunks.push_back(chunk);
    }
    return join_key_chunks(chunks);
}

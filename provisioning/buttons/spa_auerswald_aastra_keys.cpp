// The SPA, Auerswald and Aastra key sections.
#include "provisioning/buttons/key_renderers.h"

#include <map>
#include <vector>

#include "core/encoding.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "provisioning/buttons/button_labels.h"
#include "provisioning/buttons/key_frame.h"

namespace {

// What an SPA key does: its function, the subscription and extension
// targets, from its type.
struct spa_function {
    const char* function = nullptr;
    str subscription;
    str extension;
};

spa_function spa_function_of(int domain, const button& b)
{
    spa_function f;
    const str& t = b.type;
    auto both = [&](const str& target) {
        f.function = "blf+cp+sd";
        f.subscription = target;
        f.extension = target;
    };
    if (is_watching_key(t, true))
        both(b.parameter);
    else if (equals_cstr(t, "intercom"))
        both(key_feature(domain, KEY_CODE_INTERCOM) + b.parameter);
    else if (equals_cstr(t, "vm"))
        both(key_feature(domain, KEY_CODE_GOVM) + b.parameter);
    else if (equals_cstr(t, "group")) {
        f.function = "blf+cp+sd";
        f.subscription = key_feature(domain, KEY_CODE_PICKUP);
    } else if (equals_cstr(t, "speed")) {
        f.function = "sd";
        f.extension = b.parameter;
    } else if (equals_cstr(t, "login"))
        both(key_feature(domain, KEY_CODE_AGENT_TOGGLE) + b.parameter);
    else if (equals_cstr(t, "redirect"))
        both(key_feature(domain, KEY_CODE_CFAT) + b.parameter);
    else if (equals_cstr(t, "dnd"))
        both(key_feature(domain, KEY_CODE_DNDT));
    else if (equals_cstr(t, "cell"))
        both(key_feature(domain, KEY_CODE_C3));
    return f;
}

// Key and unit of an SPA number: fields between runs of hyphens.
void spa_key_and_unit(const str& number, str& key, str& unit)
{
    std::vector<str> fields;
    for (const str& part : split(number, '-'))
        if (!string_is_empty(part))
            fields.push_back(part);
    key = fields.empty() ? str() : fields[0];
    unit = fields.size() < 2 ? str() : fields[1];
}

} // namespace

str render_spa_buttons(int account, const str& mac)
{
    key_frame f;
    key_frame_load(account, mac, f);
    std::vector<str> chunks;
    for (const button& b : f.list) {
        spa_function fn = spa_function_of(f.domain, b);
        str function;
        if (fn.function != nullptr) {
            str_format1(function, "fnc=%s", format_arg_cstr(fn.function));
            str part;
            if (!string_is_empty(fn.subscription)) {
                str_format1(part, ";sub=%m@$PROXY", format_arg_string(fn.subscription));
                append(function, part);
            }
            if (!string_is_empty(fn.extension)) {
                str_format1(part, ";ext=%m@$PROXY", format_arg_string(fn.extension));
                append(function, part);
            }
        }
        str line_value_text = S("Disabled");
        if (equals_cstr(b.type, "private"))
            line_value_text = string_is_empty(b.identity) ? S("1") : xml_escape(b.identity);
        str key, unit;
        spa_key_and_unit(b.number, key, unit);
        // The number becomes part of element names.
        if (!is_xml_name_part(key) || !is_xml_name_part(unit) || string_is_empty(key))
            continue;
        str label = button_label(account, f.domain, b);
        str chunk;
        if (!string_is_empty(unit)) {
            if (!string_is_empty(label)) {
                str part;
                str_format1(part, ";nme=%m", format_arg_string(label));
                append(function, part);
            }
            str_format(chunk, "<Unit_%s_Key_%s_ ua=\"na\">%s</Unit_%s_Key_%s_>\n", 5, format_arg_string(unit),
                       format_arg_string(key), format_arg_string(function), format_arg_string(unit),
                       format_arg_string(key));
        } else {
            str_format(chunk,
                       "<Extension_%s_ ua=\"na\">%s</Extension_%s_>\n"
                       "<Short_Name_%s_ ua=\"na\">%m</Short_Name_%s_>\n"
                       "<Share_Call_Appearance_%s_ ua=\"na\">private</Share_Call_Appearance_%s_>\n"
                       "<Extended_Function_%s_ ua=\"na\">%s</Extended_Function_%s_>\n",
                       11, format_arg_string(key), format_arg_string(line_value_text), format_arg_string(key),
                       format_arg_string(key), format_arg_string(label), format_arg_string(key),
                       format_arg_string(key), format_arg_string(key), format_arg_string(key),
                       format_arg_string(function), format_arg_string(key));
        }
        chunks.push_back(chunk);
    }
    return join_key_chunks(chunks);
}

namespace {

enum auerswald_kind { AUERSWALD_NONE, AUERSWALD_LINE, AUERSWALD_BUSY_LAMP, AUERSWALD_SPEED, AUERSWALD_DND, AUERSWALD_RAW };

auerswald_kind auerswald_kind_of(int domain, const button& b, str& target)
{
    const str& t = b.type;
    target = b.parameter;
    if (equals_cstr(t, "private"))
        return AUERSWALD_LINE;
    if (is_watching_key(t, false))
        return AUERSWALD_BUSY_LAMP;
    if (equals_cstr(t, "speed"))
        return AUERSWALD_SPEED;
    if (equals_cstr(t, "intercom")) {
        target = key_feature(domain, KEY_CODE_INTERCOM) + b.parameter;
        return AUERSWALD_BUSY_LAMP;
    }
    if (equals_cstr(t, "vm")) {
        target = key_feature(domain, KEY_CODE_GOVM) + b.parameter;
        return AUERSWALD_BUSY_LAMP;
    }
    if (equals_cstr(t, "dnd"))
        return AUERSWALD_DND;
    if (equals_cstr(t, "login")) {
        target = key_feature(domain, KEY_CODE_AGENT_TOGGLE) + b.parameter;
        return AUERSWALD_BUSY_LAMP;
    }
    if (equals_cstr(t, "group")) {
        target = key_feature(domain, KEY_CODE_PICKUP);
        return AUERSWALD_BUSY_LAMP;
    }
    if (equals_cstr(t, "cell"))
        return AUERSWALD_BUSY_LAMP;
    if (equals_cstr(t, "auerswald"))
        return AUERSWALD_RAW;
    return AUERSWALD_NONE;
}

// A busy-lamp key is the speed-dial key with the dialog subscription as
// its reaction.
#define AUERSWALD_INVITE_HEAD                                            \
    "<key info=\"\" icon=\"@drawable/invite\" keyNumber=\"%m\" label=\"%m\">\n" \
    "  <templateName>@string/speed_dial_title</templateName>\n"          \
    "  <keyConfiguration>\n"                                             \
    "    <function>\n"                                                   \
    "      <invocations>\n"                                              \
    "        <invocation>\n"                                             \
    "          <invite>\n"                                               \
    "            <uri>%m</uri>\n"                                        \
    "            <line>\n"                                               \
    "              <id>%d</id>\n"                                        \
    "            </line>\n"                                              \
    "          </invite>\n"                                              \
    "        </invocation>\n"                                            \
    "      </invocations>\n"
#define AUERSWALD_INVITE_TAIL \
    "    </function>\n"       \
    "  </keyConfiguration>\n" \
    "</key>\n"

const char* const auerswald_busy_lamp = AUERSWALD_INVITE_HEAD
    "      <reactions>\n"
    "        <reaction>\n"
    "          <presence>\n"
    "            <subscribe type=\"dialog\">\n"
    "              <uri>%m</uri>\n"
    "              <line>\n"
    "                <id>%d</id>\n"
    "              </line>\n"
    "            </subscribe>\n"
    "          </presence>\n"
    "        </reaction>\n"
    "      </reactions>\n" AUERSWALD_INVITE_TAIL;

const char* const auerswald_speed = AUERSWALD_INVITE_HEAD AUERSWALD_INVITE_TAIL;

const char* const auerswald_line =
    "<key info=\"\" icon=\"@drawable/line\" keyNumber=\"%m\" label=\"%m\">\n"
    "  <templateName>@string/line_title</templateName>\n"
    "  <keyConfiguration>\n"
    "    <line>\n"
    "      <id>%d</id>\n"
    "    </line>\n"
    "  </keyConfiguration>\n"
    "</key>\n";

const char* const auerswald_dnd =
    "<key info=\"\" icon=\"@drawable/dnd\" keyNumber=\"%m\" label=\"%m\">\n"
    "  <templateName>@string/do_not_disturb_title</templateName>\n"
    "  <keyConfiguration>\n"
    "    <function>\n"
    "      <invocations>\n"
    "        <invocation>\n"
    "          <setting path=\"/telephony/doNotDisturb/active\">\n"
    "            <values>\n"
    "              <value>true</value>\n"
    "              <led ledColor=\"red\" />\n"
    "            </values>\n"
    "            <values>\n"
    "              <value>false</value>\n"
    "              <led ledColor=\"off\" />\n"
    "            </values>\n"
    "          </setting>\n"
    "        </invocation>\n"
    "      </invocations>\n"
    "    </function>\n"
    "  </keyConfiguration>\n"
    "</key>\n";

} // namespace

str render_auerswald_buttons(int account, const str& mac)
{
    key_frame f;
    key_frame_load(account, mac, f);
    // Section name -> its key texts; names in byte order.
    std::map<str, std::vector<str>> sections;
    for (const button& b : f.list) {
        std::vector<str> parts = split(b.number, ' ');
        // A section name that is no element name would break the file.
        if (parts.size() >= 2 && is_xml_name(parts[0]))
            sections[parts[0]];
    }
    for (const button& b : f.list) {
        std::vector<str> parts = split(b.number, ' ');
        if (equals_cstr(b.type, "local") || parts.size() < 2 || !is_xml_name(parts[0]))
            continue;
        const str& number = parts[1];
        str target;
        auerswald_kind kind = auerswald_kind_of(f.domain, b, target);
        int line = key_line_number(b);
        str text;
        switch (kind) {
        case AUERSWALD_NONE:
            continue;
        case AUERSWALD_LINE:
            str_format(text, auerswald_line, 3, format_arg_string(number),
                       format_arg_string(button_label(account, f.domain, b)), format_arg_int(line));
            break;
        case AUERSWALD_BUSY_LAMP:
            str_format(text, auerswald_busy_lamp, 6, format_arg_string(number),
                       format_arg_string(button_label(account, f.domain, b)), format_arg_string(target),
                       format_arg_int(line), format_arg_string(target), format_arg_int(line));
            break;
        case AUERSWALD_SPEED:
            str_format(text, auerswald_speed, 4, format_arg_string(number),
                       format_arg_string(button_label(account, f.domain, b)), format_arg_string(target),
                       format_arg_int(line));
            break;
        case AUERSWALD_DND:
            str_format(text, auerswald_dnd, 2, format_arg_string(number),
                       format_arg_string(button_label(account, f.domain, b)));
            break;
        case AUERSWALD_RAW:
            // The administrator's own key XML, written as given.
            text = target;
            break;
        }
        if (!string_is_empty(text))
            sections[parts[0]].push_back(text);
    }
    std::vector<str> out;
    for (const auto& s : sections) {
        str text;
        if (s.second.empty())
            str_format1(text, "<%s />", format_arg_string(s.first));
        else
            str_format3(text, "<%s>\n%s</%s>", format_arg_string(s.first), format_arg_string(join_key_chunks(s.second)),
                        format_arg_string(s.first));
        out.push_back(text);
    }
    return join_key_chunks(out);
}

str render_aastra_buttons(int account, const str& mac)
{
    key_frame f;
    key_frame_load(account, mac, f);
    std::vector<str> chunks;
    for (const button& b : f.list) {
        const str& t = b.type;
        if (equals_cstr(t, "local"))
            continue;
        const char* key_type = "";
        str value = b.parameter;
        if (equals_cstr(t, "private")) {
            key_type = "line";
        } else if (is_watching_key(t, true) || equals_cstr(t, "cell")) {
            key_type = "blf";
        } else if (equals_cstr(t, "speed")) {
            key_type = "speeddial";
        } else if (equals_cstr(t, "intercom")) {
            key_type = "blf";
            value = key_feature(f.domain, KEY_CODE_INTERCOM) + b.parameter;
        } else if (equals_cstr(t, "vm")) {
            key_type = "blf";
            value = key_feature(f.domain, KEY_CODE_GOVM) + b.parameter;
        } else if (equals_cstr(t, "dnd")) {
            key_type = "dnd";
        } else if (equals_cstr(t, "login")) {
            key_type = "blf";
            value = key_feature(f.domain, KEY_CODE_AGENT_TOGGLE) + b.parameter;
        } else if (equals_cstr(t, "group")) {
            key_type = "blf";
            value = key_feature(f.domain, KEY_CODE_PICKUP);
        }
        str number = line_value(b.number);
        str chunk;
        str_format(chunk, "%s type: %s\n%s label: %s\n%s value: %s\n%s line: %d\n", 8, format_arg_string(number),
                   format_arg_cstr(key_type), format_arg_string(number),
                   format_arg_string(line_value(button_label(account, f.domain, b))), format_arg_string(number),
                   format_arg_string(line_value(value)), format_arg_string(number), format_arg_int(key_line_number(b)));
        chunks.push_back(chunk);
    }
    return join_key_chunks(chunks);
}

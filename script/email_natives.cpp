// system.email and system.parseEmailAdr: a mail from a template or from
// HTML or text with inline attachments, handed to the SMTP queue of the
// mail code through calls/script_services.h.
//
// Header names and values and the subject are the caller's data; one with
// a CR or LF could add lines (a Bcc) to the mail, so such a mail is refused
// like any other invalid one ("Invalid arguments for sending email").
#include "calls/script_services.h"
#include "calls/trunks/web_language.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/file_layer.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/mail_address.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "duktape.h"
#include "runtime/log.h"
#include "runtime/resource_usage.h"
#include "script/natives.h"
#include "script/values.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

const char* const blanks = " \t\r\n";

struct attachment_type {
    const char* ending;
    const char* type;
};
const attachment_type attachment_types[] = {
    { ".gif", "image/gif" }, { ".jpg", "image/jpeg" }, { ".png", "image/png" },
    { ".tif", "image/tiff" }, { ".bmp", "image/bmp" }, { ".css", "text/css" },
    { ".wav", "audio/wav" }, { ".mp3", "audio/mpeg" }, { ".svg", "image/svg+xml" },
};

str type_for(const str& id)
{
    str ending = str_right(id, 4);
    for (const attachment_type& t : attachment_types)
        if (equals_cstr(ending, t.ending))
            return str_from_cstr(t.type);
    return str();
}

bool has_line_break(const str& text)
{
    return contains_char(text, '\r') || contains_char(text, '\n');
}

// Replaces the value of a header of that name (no case) when replace is
// set, else keeps it; appends the pair when there is none.
void set_header(std::vector<str_pair>& headers, const char* name, const str& value, bool replace)
{
    for (str_pair& h : headers)
        if (equals_nocase_cstr(h.first, name)) {
            if (replace)
                h.second = value;
            return;
        }
    headers.push_back({ str_from_cstr(name), value });
}

void boundary_line(str& out, const str& boundary)
{
    append_cstr(out, "--");
    append(out, boundary);
    append_cstr(out, "\r\n");
}

void header_line(str& out, const char* name, const str& value)
{
    append_cstr(out, name);
    append_cstr(out, ": ");
    append(out, value);
    append_cstr(out, "\r\n");
}

// The type line, an empty line, then the content in base64 lines of 72.
void base64_part(str& out, const str& type, const str& content)
{
    header_line(out, "Content-Type", type);
    append_cstr(out, "\r\n");
    for (const str& line : split(base64_encode(content, 18), '\n')) {
        str text = trim_right_char(line, '\r');
        if (string_is_empty(text))
            continue;
        if (str_data(text)[0] == '.')
            append_char(out, '.');
        append(out, text);
        append_cstr(out, "\r\n");
    }
}

str first_address(const str& list)
{
    int semicolon = find_char(list, ';');
    return trim(semicolon < 0 ? list : str_left(list, semicolon), S(blanks));
}

void refuse(int domain)
{
    log_add_message_both(LOG_SCRIPT, 5, domain, S("Invalid arguments for sending email"));
}

} // namespace

duk_ret_t js_natives::email(duk_context* ctx)
{
    if (!duk_is_object(ctx, 0) || duk_is_function(ctx, 0))
        return 0;
    int domain = 0, account = 0;
    duk_get_prop_string(ctx, 0, "domain");
    if (duk_is_number(ctx, -1)) {
        int id = js_to_int32(duk_get_number(ctx, -1));
        domain = row_exists(domains, id) ? id : 0;
    } else if (duk_is_string(ctx, -1)) {
        domain = find_domain(js_get_string(ctx, -1));
    }
    duk_pop(ctx);
    if (domain != 0) {
        duk_get_prop_string(ctx, 0, "user");
        if (duk_is_number(ctx, -1)) {
            int id = js_to_int32(duk_get_number(ctx, -1));
            account = id > 0 && account_domain(id) == domain ? id : 0;
        } else if (duk_is_string(ctx, -1)) {
            account = find_account(domain, js_get_string(ctx, -1));
        }
        duk_pop(ctx);
    }

    str from_name, from_address, to_name, to_address;
    duk_get_prop_string(ctx, 0, "from");
    if (duk_is_object(ctx, -1)) {
        from_name = js_get_prop_string(ctx, -1, "name");
        from_address = js_get_prop_string(ctx, -1, "adr");
    }
    duk_pop(ctx);
    if (string_is_empty(from_address)) {
        str configured;
        if (equals_cstr(ctrl_read_registry(SETTING_EMAIL_GLOBAL), "true"))
            configured = ctrl_read_registry(SETTING_EMAIL_FROM);
        else if (domain != 0)
            configured = get(domains, domain, domains_email_from);
        parse_email_address(configured, from_name, from_address);
    }
    duk_get_prop_string(ctx, 0, "to");
    bool to_given = duk_is_object(ctx, -1);
    if (to_given) {
        to_name = js_get_prop_string(ctx, -1, "name");
        to_address = js_get_prop_string(ctx, -1, "adr");
    }
    duk_pop(ctx);
    if (!to_given && account != 0 && is_extension(account)) {
        to_name = account_display_name(account);
        to_address = first_address(get_account_setting(account, S("email_address")));
    }

    resource_usage scope;
    str label;
    str_format1(label, "system.email %s", format_arg_string(to_address));
    resource_usage_begin(scope, label);

    str html, text, body, subject;
    std::vector<str_pair> headers;
    if (duk_has_prop_string(ctx, 0, "template")) {
        std::map<str, str> variables;
        variables[S("lang")] = account_web_language(account);
        variables[S("dom-adr")] = domain != 0 ? get(domains, domain, domains_name) : str();
        variables[S("dom-name")] = domain != 0 ? get(domains, domain, domains_display) : str();
        if (account != 0)
            variables[S("ext")] = account_name(account);
        if (script_service_hooks.email_source != nullptr)
            script_service_hooks.email_source(domain, variables);
        duk_get_prop_string(ctx, 0, "vars");
        if (duk_is_object(ctx, -1)) {
            duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
            while (duk_next(ctx, -1, 1)) {
                str name = js_get_string(ctx, -2);
                if (!string_is_empty(name))
                    variables[name] = js_get_string(ctx, -1);
                duk_pop_2(ctx);
            }
            duk_pop(ctx);
        }
        duk_pop(ctx);
        str name = js_get_prop_string(ctx, 0, "template");
        str timestamp;
        str template_text = find_file(name, timestamp, domain, account);
        if (script_service_hooks.render_mail_template != nullptr)
            html = script_service_hooks.render_mail_template(template_text, domain, variables, name, headers);
        bool found = false;
        for (auto h = headers.begin(); h != headers.end(); ++h)
            if (equals_nocase_cstr(h->first, "subject")) {
                subject = h->second;
                headers.erase(h);
                found = true;
                break;
            }
        if (!found && script_service_hooks.html_title != nullptr)
            subject = script_service_hooks.html_title(html);
    } else {
        html = js_get_prop_string(ctx, 0, "html");
        text = js_get_prop_string(ctx, 0, "text");
        body = js_get_prop_string(ctx, 0, "body");
        subject = js_get_prop_string(ctx, 0, "subject");
    }

    str multipart, content_type;
    duk_get_prop_string(ctx, 0, "attachments");
    if (duk_is_array(ctx, -1) && duk_get_length(ctx, -1) > 0) {
        str boundary = S("b-") + random_alnum(26);
        str_format1(content_type, "multipart/related;boundary=\"%s\"", format_arg_string(boundary));
        append_cstr(multipart, "This is a multi-part message in MIME format.\r\n");
        boundary_line(multipart, boundary);
        header_line(multipart, "Content-Transfer-Encoding", S("base64"));
        if (!string_is_empty(text))
            base64_part(multipart, S("text/plain;charset=\"us-ascii\""), text);
        else
            base64_part(multipart, S("text/html;charset=\"utf-8\""), html_numeric_entities(html));
        duk_size_t n = duk_get_length(ctx, -1);
        for (duk_size_t i = 0; i < n; i++) {
            duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(i));
            if (duk_is_object(ctx, -1)) {
                str id = js_get_prop_string(ctx, -1, "id");
                str type = js_get_prop_string(ctx, -1, "type");
                str content = js_get_prop_string_or_buffer(ctx, -1, "content");
                if (string_is_empty(type))
                    type = type_for(id);
                boundary_line(multipart, boundary);
                header_line(multipart, "Content-Transfer-Encoding", S("base64"));
                str cid;
                str_format1(cid, "<%s>", format_arg_string(id));
                header_line(multipart, "Content-Id", cid);
                base64_part(multipart, type, content);
            }
            duk_pop(ctx);
        }
        append_cstr(multipart, "--");
        append(multipart, boundary);
        append_cstr(multipart, "--\r\n");
    }
    duk_pop(ctx);

    bool clean = !has_line_break(subject);
    duk_get_prop_string(ctx, 0, "header");
    if (duk_is_array(ctx, -1)) {
        duk_size_t n = duk_get_length(ctx, -1);
        for (duk_size_t i = 0; i < n; i++) {
            duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(i));
            if (duk_is_object(ctx, -1)) {
                str name = js_get_prop_string(ctx, -1, "name");
                str value = js_get_prop_string(ctx, -1, "value");
                clean = clean && !has_line_break(name) && !has_line_break(value);
                if (!string_is_empty(name))
                    headers.push_back({ name, value });
            }
            duk_pop(ctx);
        }
    }
    duk_pop(ctx);

    if (clean && !string_is_empty(from_address) && !string_is_empty(to_address) && !string_is_empty(subject) &&
        (!string_is_empty(html) || !string_is_empty(text) || !string_is_empty(body))) {
        str sender = format_mail_address(from_name, from_address);
        str recipient = format_mail_address(to_name, to_address);
        set_header(headers, "Subject", subject, false);
        str out;
        if (!string_is_empty(multipart)) {
            set_header(headers, "Content-Type", content_type, true);
            out = multipart;
        } else if (!string_is_empty(html) || !string_is_empty(text)) {
            bool as_html = !string_is_empty(html);
            set_header(headers, "Content-Type",
                       as_html ? S("text/html;charset=\"utf-8\"") : S("text/plain;charset=\"us-ascii\""), true);
            set_header(headers, "Content-Transfer-Encoding", S("base64"), true);
            out = base64_encode(as_html ? html_numeric_entities(html) : text, 18);
        } else {
            out = body;
        }
        if (script_service_hooks.compose_email != nullptr)
            script_service_hooks.compose_email(domain, sender, recipient, out, headers);
    } else {
        refuse(domain);
    }
    resource_usage_end(scope);
    return 0;
}

duk_ret_t js_natives::parseEmailAdr(duk_context* ctx)
{
    str name, address;
    parse_email_address(js_get_string(ctx, 0), name, address);
    if (string_is_empty(address)) {
        duk_push_false(ctx);
        return 1;
    }
    duk_push_object(ctx);
    js_put_prop_string(ctx, -1, "name", name);
    js_put_prop_string(ctx, -1, "adr", address);
    return 1;
}

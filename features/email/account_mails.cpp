// Password-reset, welcome and two-step mails.
#include "features/email/account_mails.h"

#include <vector>

#include "calls/control/call_clock.h"
#include "calls/control/trunk_numbers.h"
#include "calls/feature_services.h"
#include "calls/trunks/web_language.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/file_layer.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "core/setting_names.h"
#include "core/trunk_number.h"
#include "crypto/hash.h"
#include "features/email/compose_email.h"
#include "features/email/email_log.h"
#include "features/email/mail_senders.h"
#include "features/email/mail_template.h"
#include "features/mailbox/chat_messages.h"
#include "formats/mime.h"
#include "runtime/clock.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// The "code.png" of the welcome mail.
constexpr int QR_CODE_SIZE = 128;
// A welcome mail's one-time code lives this long: the mail may wait
// over a weekend before it is read.
constexpr int WELCOME_CODE_DAYS = 7;

str setting(int account, const char* name)
{
    return get_account_setting(account, str_from_cstr(name));
}

// Assigns by name, so a later put under the same name replaces the earlier value.
void put(template_vars& v, const char* name, const str& value)
{
    v[str_from_cstr(name)] = value;
}

bool is_https(const str& url)
{
    return equals_cstr(str_left(url, 8), "https://");
}

// Templates test variables as text, for example with a block that starts on "qrcode true", so a
// bool has to arrive as exactly this word.
str flag(bool value)
{
    return str_from_cstr(value ? "true" : "false");
}

// Each public function calls this first and then adds its own variables, all before render,
// because the template can only see what v holds at that moment.
void common_variables(int account, int domain, template_vars& v)
{
    put(v, "extension", account_name(account));
    put(v, "name", account_display_name(account));
    put(v, "domain", domain_name(domain));
    put(v, "lang", account_web_language(account));
    put(v, "help", ctrl_read_registry(SETTING_APP_DOC));
    put(v, "narrow", str_from_cstr("true"));
    email_source(domain, v);
}

// The hook is optional. Without it the link is empty, and email_welcome then also reports "useapp"
// as "false", since an empty link is not HTTPS.
str web_base_url(int domain)
{
    return feature_hooks.web_base_url != nullptr ? feature_hooks.web_base_url(domain) : str();
}

// The headers are filled while the template renders and then read and extended by the senders,
// which is why the struct travels by non-const reference.
struct rendered_mail {
    str html;
    str subject;
    mail_header_list headers;
};

// The HTML has to be rendered first: rendering fills m.headers as a side effect, and the subject
// is taken from the title of the finished page.
rendered_mail render(const char* name, int domain, template_vars& v)
{
    rendered_mail m;
    str template_name = str_from_cstr(name);
    m.html = render_mail_template(find_file_plain(template_name, domain), domain, v,
                                  template_name, m.headers);
    m.subject = html_title(m.html);
    return m;
}

// The single-part HTML mail; a subject the template set wins.
void send_html(int account, rendered_mail& m)
{
    send_email_to_user(account, html_mail(m.html, m.headers, m.subject, false), m.headers);
}

// The format must hold exactly one %s, which receives the account's name. The level is checked
// first so that no line is built when nobody wants it.
void log_user(int level, int domain, const char* format, int account)
{
    if (!email_log_wanted(level, domain))
        return;
    str line;
    str_format1(line, format, format_arg_string(account_name(account)));
    email_log(level, domain, line, empty_str);
}

// The numbers callers dial to reach the account: aliases that are global
// numbers or longer than an extension.
std::vector<str> incoming_numbers(int account, int domain)
{
    std::vector<str> out;
    for (int row : find_rows(user_alias, user_alias_user.name, str_from_int(account))) {
        str alias = get(user_alias, row, user_alias_name);
        // A leading plus is enough at any length, otherwise at least six characters are needed:
        // "+4930123" and "123456" are kept, "12345" with exactly five is dropped.
        if (string_char_at(alias, 0) == '+' || string_length(alias) > 5)
            out.push_back(format_number_national(domain, alias));
    }
    return out;
}

// The address an app logs in at: HTTPS when the domain's links use it.
str login_url(int domain, const str& web_address)
{
    // An address that is already HTTPS is used as it stands, and without the hook there is nothing
    // to replace it with.
    if (is_https(web_address) || feature_hooks.domain_web_address == nullptr)
        return web_address;
    str scheme, host, port;
    // Falls back to the administrator's address when the hook fails or reports another scheme, so
    // the result is either that address or an HTTPS one.
    if (!feature_hooks.domain_web_address(domain, scheme, host, port) ||
        !equals_cstr(scheme, "https"))
        return web_address;
    str url;
    if (string_is_empty(port))
        str_format1(url, "https://%s", format_arg_string(host));
    else
        str_format2(url, "https://%s:%s", format_arg_string(host), format_arg_string(port));
    return url;
}

// Builds the login text as JSON, turns it into an image through the hook, and wraps the rendered
// HTML and the image into one multipart/related body before sending.
void send_welcome_with_code(int account, int domain, const str& web_address, rendered_mail& m)
{
    // The app logs in with the digest; the password itself stays out of
    // the picture.
    str code;
    str user;
    str_format2(user, "%s@%s", format_arg_string(account_name(account)),
                format_arg_string(domain_name(domain)));
    // %j writes the value together with its JSON quotes, so the format must not put quotes around
    // it.
    str_format3(code, "{\"url\":%j,\"user\":%j,\"pass\":%j}",
                format_arg_string(login_url(domain, web_address)), format_arg_string(user),
                format_arg_string(md5_hex(setting(account, "web_pass"))));
    str image = feature_hooks.js_qrcode != nullptr ? feature_hooks.js_qrcode(code, QR_CODE_SIZE) : str();

    // One boundary serves both parts, the closing line and the Content-Type header. If they
    // differed, a mail reader could not split the body.
    str boundary = make_mime_boundary();
    str body = str_from_cstr("This is a multi-part message in MIME format.\r\n");
    mime_alternative_part(body, boundary, m.html);
    // The Content-Id wears angle brackets here, while the HTML refers to the same image without
    // them, as "cid:code.png".
    mime_base64_part(body, boundary, str_from_cstr("image/png"), base64_encode(image, 18),
                     "Content-Id", str_from_cstr("<code.png>"));
    // This ends the multipart body, so any further part has to be added above it.
    mime_final_boundary(body, boundary);
    str content_type;
    str_format1(content_type, "multipart/related;boundary=\"%s\"", format_arg_string(boundary));
    set_mail_header(str_from_cstr("Content-Type"), content_type, m.headers, 1);
    set_mail_header(str_from_cstr("Subject"), m.subject, m.headers, 1);
    send_email_to_user(account, body, m.headers);
}

// The domain's SMS number, else the system's in global form.
str two_factor_sender(int domain)
{
    str ani = get(domains, domain, domains_sms_ani);
    if (!string_is_empty(ani))
        return normalize_phone_number(domain, ani);
    // Formatting is stripped before the country code setting is applied: "+1 (555) 0100" ends up
    // as "+15550100". The result may be empty, which the caller checks.
    return to_global_number(ctrl_read_registry(SETTING_CCDEF), str(),
                            strip_number_formatting(ctrl_read_registry(SETTING_SMS_DEFAULT_ANI)));
}

// The text to send is not built here: it is the "sms" header that the template set during
// rendering. A template without that header sends nothing and the result is false.
bool two_factor_sms(int account, int domain, rendered_mail& m)
{
    str sender = two_factor_sender(domain);
    if (string_is_empty(sender)) {
        log_user(7, domain, "No SMS ANI available for two-step authentication to user %s", account);
        return false;
    }
    // Looked up once, ahead of the loop, because every matching header goes to the same set of
    // phones.
    resultset phones = find_rows(cells, cells_user.name, str_from_int(account));
    bool sent = false;
    for (const str_pair& h : m.headers) {
        if (!equals_cstr(h.first, "sms") || string_is_empty(h.second))
            continue;
        for (int row : phones) {
            send_sms_message(domain, sender, get(cells, row, cells_number), h.second, str());
            sent = true;
        }
        if (sent)
            log_user(8, domain, "Sent two-step authentication SMS to user %s", account);
        else
            log_user(5, domain, "No SMS number available for two-step authentication to user %s",
                     account);
    }
    return sent;
}

} // namespace

// The address is checked before anything is rendered, so false means that neither a mail nor an
// SMS was attempted.
bool email_password_reset(int account, const str& password)
{
    if (string_is_empty(setting(account, "email_address")))
        return false;
    int domain = account_domain(account);
    template_vars v;
    common_variables(account, domain, v);
    put(v, "password", password);
    put(v, "link", web_base_url(domain));
    // The setting is in seconds and the division drops the remainder: 3600 gives "60" and 90 gives
    // "1".
    put(v, "minutes", str_from_int(to_int(ctrl_read_registry(SETTING_RECOVERY_DURATION)) / 60));
    rendered_mail m = render("email_pwreset.htm", domain, v);
    // Uses the headers that render collected, so it has to come after render.
    send_mail_sms_header(account, m.headers, str());
    send_html(account, m);
    return true;
}

void email_welcome(int account, const str& web_address)
{
    // Leaving here also keeps the stored "web_recover" record as it was, because the new code is
    // only made further down.
    if (string_is_empty(setting(account, "email_address")))
        return;
    int domain = account_domain(account);
    template_vars v;
    common_variables(account, domain, v);
    std::vector<str> numbers = incoming_numbers(account, domain);
    put(v, "company", get(domains, domain, domains_display));
    put(v, "position", setting(account, "position"));
    put(v, "department", get(users, account, users_department));
    put(v, "building", get(users, account, users_building));
    // Only the exact value "false" selects the domain's code; an empty or any other value gives
    // the account's own name.
    put(v, "mailbox", equals_cstr(get(domains, domain, domains_mailbox_call), "false")
                          ? get(domains, domain, domains_code_govm)
                          : account_name(account));
    // The passwords go into the mail only where the administrator asked
    // for it; otherwise the mail carries a one-time code that signs in once
    // (the reset record the login reads) and the user sets the password.
    bool showpass = equals_cstr(ctrl_read_registry(SETTING_EMAIL_PASSWORD), "true");
    // When showpass is off these two variables are never set, so a template cannot print them by
    // mistake.
    if (showpass) {
        put(v, "password", setting(account, "web_pass"));
        put(v, "pin", setting(account, "mb_pin"));
    }
    str code = random_alnum(12);
    // The expiry is counted in milliseconds: 7 days times 86400000 adds 604800000 to the current
    // time.
    uint64_t expiry = call_time_now() + static_cast<uint64_t>(WELCOME_CODE_DAYS) * 86400000ULL;
    str record;
    // Three fields separated by blanks: the code, the expiry and the word "reset". The code is
    // alphanumeric, so it cannot contain a separator itself.
    str_format2(record, "%s %s reset", format_arg_string(code), format_arg_string(format_sec_ms(expiry)));
    // Stored before the mail is sent, so the code is known by the time it can be read. Another
    // welcome mail writes a new record to the same setting, and the code of the earlier mail no
    // longer matches.
    set_account_setting(account, str_from_cstr("web_recover"), record);
    put(v, "setcode", code);
    put(v, "setdays", str_from_int(WELCOME_CODE_DAYS));
    put(v, "hasdid", flag(!numbers.empty()));
    put(v, "did", join(numbers, ' '));
    str link = web_base_url(domain);
    put(v, "link", link);
    // Judged by the domain's own link and not by web_address, which may be plain HTTP.
    put(v, "useapp", flag(is_https(link)));
    put(v, "applink1", ctrl_read_registry(SETTING_APP_STORE_LINK));
    put(v, "applink2", ctrl_read_registry(SETTING_APP_STORE_LINK2));
    // Each name serves twice, as the template variable and as the name of the file whose localized
    // path is looked up.
    for (const char* name : { "getting_start_link", "pbx_uguide_link", "pw_pin_change_link" })
        put(v, name, localized_file_path(str_from_cstr(name), str(), false));
    bool qrcode = equals_cstr(ctrl_read_registry(SETTING_EMAIL_QRCODE), "true");
    put(v, "qrcode", flag(qrcode));
    put(v, "showpass", flag(showpass));
    rendered_mail m = render("email_welcome.htm", domain, v);
    send_mail_sms_header(account, m.headers, str());
    // An account without a "use_app" value counts as using the app; only "false" opts out.
    if (qrcode && !equals_cstr(setting(account, "use_app"), "false"))
        send_welcome_with_code(account, domain, web_address, m);
    else
        send_html(account, m);
}

// The method is checked before any rendering, so an unknown one such as "fax" returns false
// without side effects. Mail and SMS share one template, with the code in "secret".
bool email_two_factor(int account, const str& code, const str& method)
{
    bool by_sms = equals_cstr(method, "sms");
    if (!by_sms && !equals_cstr(method, "email"))
        return false;
    int domain = account_domain(account);
    template_vars v;
    common_variables(account, domain, v);
    put(v, "secret", code);
    rendered_mail m = render("email_twofactor.htm", domain, v);
    if (by_sms)
        return two_factor_sms(account, domain, m);
    // Checked after the SMS branch on purpose: an account without a mail address can still get its
    // code by SMS.
    if (string_is_empty(setting(account, "email_address"))) {
        log_user(7, domain, "No email address for two-step authentication to user %s", account);
        return false;
    }
    send_html(account, m);
    return true;
}

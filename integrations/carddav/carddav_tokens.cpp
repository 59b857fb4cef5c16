// The CardDAV registry, the OAuth 2.0 code exchange and refresh grant, and
// the record's three timers.
#include "integrations/carddav/carddav_client.h"

#include "calls/web_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/carddav_account.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "integrations/carddav/carddav_internal.h"
#include "net/header_list.h"
#include "net/web_client.h"
#include "runtime/log.h"
#include "runtime/timer.h"

std::map<int, carddav_account> carddav_accounts;

namespace {

constexpr int64_t SECOND_NS = 1000000000LL;
constexpr int64_t START_DELAY_S = 5;

str api_url(const char* path)
{
    str url = S("https://");
    append(url, ctrl_read_registry(SETTING_CDAV_API_HOST));
    append_cstr(url, path);
    return url;
}

str read_setting_for_registration(int setting) { return ctrl_read_registry(setting); }

void send_grant(const carddav_account& a, const str& body, void (*done)(const str&, int, const str&),
                int attempts)
{
    header_list headers;
    header_list_init(headers);
    header_list_append(headers, S("Content-type"), S("application/x-www-form-urlencoded"));
    str host = ctrl_read_registry(SETTING_CDAV_OAUTH_HOST);
    if (find_char(host, ':') < 0)
        append(host, S(":443"));
    // The bodies carry the client secret, the code or the refresh token.
    carddav_request(a, S("https"), host, S("/o/oauth2/token"), S("POST"), body, headers, done, attempts, false);
    destroy_header_list(headers);
}

// Token members: a missing or mistyped one gives "" or 0.
void take_token(carddav_account& a, const json_value& reply)
{
    a.access_token = json_get_string(reply, S("access_token"));
    int64_t expires = json_has_int(reply, S("expires_in")) ? json_get_long(reply, S("expires_in")) : 0;
    a.expires_in = str_from_long(expires);
    a.token_type = json_get_string(reply, S("token_type"));
}

void arm_refresh(carddav_account& a)
{
    int64_t delay = to_long(a.expires_in) - 10;
    if (delay <= 0)
        delay = 60;
    callback(a.refresh_timer, ctrl_timer_queue, delay * SECOND_NS,
             callback_argument_str(carddav_refresh_timer, a.account));
}

void on_authcode(int domain, int account, const str& code)
{
    str value = trim(code, blank_chars);
    if (!string_is_empty(value)) {
        carddav_start(carddav_find_or_create(account), domain, account, value);
        return;
    }
    carddav_account* a = carddav_find(account);
    if (a != nullptr)
        carddav_sync_collection(*a);
}

void on_logout(int, int account) { carddav_erase(account); }

} // namespace

void carddav_log(int level, int domain, const str& line)
{
    if (log_enabled(LOG_WEBCLIENT, level))
        log_add_message_global(LOG_WEBCLIENT, level, domain, line, str());
    if (domain > 0 && log_enabled_domain(LOG_WEBCLIENT, level, domain))
        log_add_message_domain(LOG_WEBCLIENT, level, domain, line, str());
}

carddav_account* carddav_reply_record(const char* what, const char* failure, const str& key, int status)
{
    if (log_enabled(LOG_WEBCLIENT, 9)) {
        str line;
        str_format2(line, "Carddav: %s response: code=%d", format_arg_cstr(what), format_arg_int(status));
        carddav_log(9, 0, line);
    }
    carddav_account* a = carddav_find_record(what, key);
    if (a == nullptr || (status >= 200 && status <= 299))
        return a;
    str line;
    str_format2(line, "Carddav: %s. Error code = %d", format_arg_cstr(failure), format_arg_int(status));
    carddav_log(5, to_int(a->domain), line);
    return nullptr;
}

carddav_account* carddav_find_record(const char* what, const str& key)
{
    carddav_account* a = carddav_find(to_int(key));
    if (a == nullptr) {
        str line = S("Carddav: ");
        if (what != nullptr) {
            append_cstr(line, what);
            append(line, S(" response: "));
        }
        append(line, S("No carddav object found."));
        carddav_log(5, 0, line);
    }
    return a;
}

carddav_account* carddav_find(int account)
{
    auto it = carddav_accounts.find(account);
    return it == carddav_accounts.end() ? nullptr : &it->second;
}

carddav_account& carddav_find_or_create(int account)
{
    auto it = carddav_accounts.find(account);
    if (it != carddav_accounts.end())
        return it->second;
    carddav_account& a = carddav_accounts[account];
    carddav_account_init(a);
    a.principals_url = api_url("/carddav/v1/principals");
    return a;
}

void carddav_erase(int account)
{
    auto it = carddav_accounts.find(account);
    if (it == carddav_accounts.end())
        return;
    carddav_account_destroy(it->second);
    carddav_accounts.erase(it);
}

void carddav_start(carddav_account& a, int domain, int account, const str& code)
{
    a.domain = str_from_int(domain);
    a.account = str_from_int(account);
    a.email = get_account_setting(account, S("carddav_email"));
    carddav_account_set_registration(a, read_setting_for_registration);
    if (string_is_empty(ctrl_read_registry(SETTING_CDAV_SCOPE)))
        a.scope = api_url("/auth/carddav");
    str body;
    str_format5(body, "grant_type=authorization_code&client_id=%r&client_secret=%r&scope=%r&code=%r&redirect_uri=%r",
                format_arg_string(a.client_id), format_arg_string(a.client_secret), format_arg_string(a.scope),
                format_arg_string(code), format_arg_string(a.redirect_uri));
    send_grant(a, body, carddav_on_token, 1);
}

void carddav_refresh_token(carddav_account& a)
{
    if (string_is_empty(a.refresh_token))
        return;
    str body;
    str_format3(body, "client_id=%r&client_secret=%r&refresh_token=%r&grant_type=refresh_token",
                format_arg_string(a.client_id), format_arg_string(a.client_secret),
                format_arg_string(a.refresh_token));
    send_grant(a, body, carddav_on_refresh, 3);
}

void carddav_on_token(const str& key, int status, const str& body)
{
    carddav_account* a = carddav_reply_record("token", "Failed to get token", key, status);
    if (a == nullptr)
        return;
    json_value reply;
    json_parse(reply, body);
    a->sync_token = str();
    take_token(*a, reply);
    a->refresh_token = json_get_string(reply, S("refresh_token"));
    json_destroy(reply);
    arm_refresh(*a);
    callback(a->start_timer, ctrl_timer_queue, START_DELAY_S * SECOND_NS,
             callback_argument_str(carddav_start_timer, a->account));
}

void carddav_on_refresh(const str& key, int status, const str& body)
{
    carddav_account* a = carddav_reply_record("refresh access token", "Failed to refresh access token", key, status);
    if (a == nullptr)
        return;
    json_value reply;
    json_parse(reply, body);
    take_token(*a, reply);
    json_destroy(reply);
    arm_refresh(*a);
}

void carddav_start_timer(const str& key)
{
    carddav_account* a = carddav_find_record(nullptr, key);
    if (a != nullptr)
        carddav_initial_sync(*a);
}

void carddav_refresh_timer(const str& key)
{
    carddav_account* a = carddav_find_record(nullptr, key);
    if (a != nullptr)
        carddav_refresh_token(*a);
}

void carddav_sync_timer(const str& key)
{
    carddav_account* a = carddav_find_record(nullptr, key);
    if (a != nullptr)
        carddav_sync_collection(*a);
}

void carddav_install()
{
    web_service_hooks.carddav_authcode = on_authcode;
    web_service_hooks.carddav_logout = on_logout;
}

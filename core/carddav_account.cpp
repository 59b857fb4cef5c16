#include "core/carddav_account.h"

#include "core/setting_names.h"

const char* const CARDDAV_PRINCIPALS_URL = "https://www.googleapis.com/carddav/v1/principals";
const char* const CARDDAV_SCOPE_URL = "https://www.googleapis.com/auth/carddav";
const char* const CARDDAV_OOB_REDIRECT = "urn:ietf:wg:oauth:2.0:oob";

void carddav_account_init(carddav_account& a)
{
    carddav_account_destroy(a);
    a.principals_url = str_from_cstr(CARDDAV_PRINCIPALS_URL);
}

carddav_account& carddav_account_assign(carddav_account& dst, const carddav_account& src)
{
    if (&dst == &src)
        return dst;
    dst.domain = src.domain;
    dst.account = src.account;
    dst.access_token = src.access_token;
    dst.refresh_token = src.refresh_token;
    dst.expires_in = src.expires_in;
    dst.token_type = src.token_type;
    dst.principals_url = src.principals_url;
    dst.email = src.email;
    dst.sync_token = src.sync_token;
    dst.ctag = src.ctag;
    dst.display_name = src.display_name;
    dst.scope = src.scope;
    dst.client_id = src.client_id;
    dst.client_secret = src.client_secret;
    dst.redirect_uri = src.redirect_uri;
    timeout_assign(dst.start_timer, src.start_timer);
    timeout_assign(dst.sync_timer, src.sync_timer);
    timeout_assign(dst.refresh_timer, src.refresh_timer);
    dst.contacts = src.contacts;
    return dst;
}

void carddav_account_copy(carddav_account& dst, const carddav_account& src)
{
    carddav_account_assign(dst, src);
}

void carddav_account_destroy(carddav_account& a)
{
    // A timer that outlived its record would fire for an account that has
    // no link any more.
    clear(a.refresh_timer);
    clear(a.sync_timer);
    clear(a.start_timer);
    std::map<str, carddav_contact>().swap(a.contacts);
    for (str* s : { &a.redirect_uri, &a.client_secret, &a.client_id, &a.scope, &a.display_name, &a.ctag,
                    &a.sync_token, &a.email, &a.principals_url, &a.token_type, &a.expires_in,
                    &a.refresh_token, &a.access_token, &a.account, &a.domain })
        *s = str();
}

void carddav_account_set_registration(carddav_account& a, str (*read)(int setting))
{
    a.scope = read(SETTING_CDAV_SCOPE);
    a.client_id = read(SETTING_CDAV_CLIENTID);
    a.client_secret = read(SETTING_CDAV_CLIENTSECRET);
    if (!string_is_empty(a.scope)) {
        a.redirect_uri = read(SETTING_CDAV_REDIRECT);
        return;
    }
    a.scope = str_from_cstr(CARDDAV_SCOPE_URL);
    a.redirect_uri = str_from_cstr(CARDDAV_OOB_REDIRECT);
}

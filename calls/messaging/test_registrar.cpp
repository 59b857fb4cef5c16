// A minimal registrar for the end-to-end tests: message 33 gets the policy
// (allowed, the domain as realm, the extension's SIP password), message 43
// a 200 with the asked expiry between the bounds of settings 154 and 155
// (30 and 360 when unset). Unknown extensions are refused. Test builds with
// TELSRVD_TEST_REGISTRAR=1 only; "notify" also sends two message-waiting
// NOTIFYs (command 53) to every binding it grants.
#include "calls/messaging/test_registrar.h"

#ifdef TELSRVD_TEST_HOOKS
#include <cstdlib>
#include <map>
#include <string>

#include "calls/messaging/ctrl_dispatch.h"
#include "calls/messaging/dialog_commands.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/setting_names.h"
#include "runtime/inbox.h"
#include "runtime/record.h"
#include "sip/message/name_addr.h"

namespace {

bool send_notifies = false;

std::map<int, str> fields_of(const str& value)
{
    std::map<int, str> f;
    str cursor = value;
    int code = 0;
    str field;
    while (tlv_next(cursor, code, field))
        f[code] = field;
    return f;
}

void on_policy_query(const str& value)
{
    std::map<int, str> f = fields_of(value);
    name_addr to;
    name_addr_from_text(to, f[144]);
    const sip_uri& uri = name_addr_uri_const(to);
    int domain = find_domain(sip_uri_host_lower(uri));
    int account = domain > 0 ? find_account(domain, sip_uri_user(uri)) : 0;
    if (account <= 0) {
        post_register_policy_set(false, 0, f[19], str(), str(), {}, false);
        return;
    }
    std::vector<str_pair> credentials = { { sip_uri_user(uri),
                                            get_account_setting(account, str_from_cstr("password")) } };
    post_register_policy_set(true, domain, f[19], str(), domain_name(domain), credentials, false);
}

void on_registration(const str& value)
{
    std::map<int, str> f = fields_of(value);
    int low = to_int(ctrl_read_registry(SETTING_MIN_EXPIRES));
    if (low < 1)
        low = 30;
    str high_text = ctrl_read_registry(SETTING_MAX_EXPIRES);
    int high = string_is_empty(high_text) ? 360 : to_int(high_text);
    if (high < low)
        high = low;
    int asked = to_int(f[50]);
    int granted = asked == 0 ? 0 : asked < low ? low : asked > high ? high : asked;
    str record;
    append(record, tlv_append(19, f[19]));
    append(record, tlv_append(36, f[36]));
    append(record, tlv_append(26, str_from_int(200)));
    append(record, tlv_append(51, str_from_cstr("Ok")));
    append(record, tlv_append(50, str_from_int(granted)));
    pbxsrv_post(tlv_append(45, record));
    if (!send_notifies || granted == 0)
        return;
    // Two message-waiting NOTIFYs to the new binding.
    for (int i = 0; i < 2; i++) {
        str notify;
        append(notify, tlv_append(19, f[19]));
        append(notify, tlv_append(49, str_from_cstr("message-summary")));
        append(notify, tlv_append(149, str_from_cstr("application/simple-message-summary")));
        append(notify, tlv_append(15, str_from_cstr("Messages-Waiting: yes\r\n")));
        pbxsrv_post(tlv_append(53, notify));
    }
}

} // namespace

void install_test_registrar()
{
    const char* on = getenv("TELSRVD_TEST_REGISTRAR");
    if (on == nullptr || (std::string(on) != "1" && std::string(on) != "notify"))
        return;
    send_notifies = std::string(on) == "notify";
    ctrl_message_hooks.on_rest_register_message = on_policy_query;
    ctrl_message_hooks.on_register_message = on_registration;
}
#else
void install_test_registrar() {}
#endif

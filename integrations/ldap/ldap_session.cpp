// LDAP bind, unbind and StartTLS.
#include "integrations/ldap/ldap_session.h"

#include "config/accounts.h"
#include "core/format.h"
#include "core/parameter_value.h"
#include "crypto/constant_time.h"
#include "crypto/tls_connection.h"
#include "integrations/ldap/ldap_internal.h"
#include "integrations/ldap/ldap_message.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "runtime/clock.h"
#include "runtime/tcp.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

const int BIND_RESPONSE = 0x61;
const int EXTENDED_RESPONSE = 0x78;
const char* const START_TLS_OID = "1.3.6.1.4.1.1466.20037";

// A failed bind counts as much as a failed REGISTER: the blacklist
// threshold (setting 63) is then the number of wrong passwords allowed.
const int FAILED_BIND_WEIGHT = 16;

bool same_secret(const str& received, const str& stored)
{
    return ct_equal_bytes(str_peek(received), static_cast<size_t>(string_length(received)),
                          str_peek(stored), static_cast<size_t>(string_length(stored)));
}

bool is_resident(int account)
{
    return equals_cstr(get_account_setting(account, str_from_cstr("euse")), "resident");
}

// uid=dect_N: the first alias row named N (in any domain) whose account is
// an extension that the password opens.
bool find_dect_account(const str& alias, const str& password, str& user, str& domain)
{
    for (int row : find_rows(user_alias, user_alias_name.name, alias)) {
        int account = to_int(get_ref(user_alias, row, user_alias_user));
        if (!is_extension(account) || !ldap_password_matches(account, password))
            continue;
        domain = domain_name(to_int(get_ref(user_alias, row, user_alias_domain)));
        user = alias;
        return true;
    }
    return false;
}

void user_and_domain(const str& name, const str& password, str& user, str& domain)
{
    user = find_parameter_value(name, "cn", ',');
    domain = find_parameter_value(name, "dc", ',');
    if (!string_is_empty(user) && !string_is_empty(domain))
        return;
    str uid = find_parameter_value(name, "uid", ',');
    if (string_length(uid) >= 5 && equals_bytes(str_left(uid, 5), "dect_", 5)) {
        find_dect_account(substr_from(uid, 5), password, user, domain);
        return;
    }
    // DOMAIN\user; field() skips leading separators and takes runs as one.
    domain = field(name, 0, '\\');
    user = field(name, 1, '\\');
}

void count_failed_bind(connection& c, const str& name)
{
    // A tunnelled stream's address is only what the far end claims, and
    // blocking it would shut out whoever really has it.
    if (c.address_claimed)
        return;
    acl_check_address(clock_now_ns(), tcp_peer_address(c.tcp).address, FAILED_BIND_WEIGHT,
                      ACL_TRANSPORT_HTTP, str_from_cstr("LDAP"), name);
}

void answer_bind(connection& c, const str& message_id, int code)
{
    ldap_send_result(c, message_id, BIND_RESPONSE, code, empty_str);
}

} // namespace

bool ldap_password_matches(int account, const str& password)
{
    if (string_is_empty(password))
        return false;
    static const char* const columns[] = { "ldap_pass", "password", "web_pass" };
    bool match = false;
    // Each of the three is compared, so the time does not tell which matched.
    for (const char* column : columns)
        match = same_secret(password, get_account_setting(account, str_from_cstr(column))) || match;
    return match;
}

void ldap_bind(connection& c, const str& message_id, const str& content)
{
    str rest = content;
    int tag = 0;
    str version, name, password;
    if (ber_read_element(rest, tag, version) && ber_read_element(rest, tag, name))
        ber_read_element(rest, tag, password); // whatever its tag: simple is [0]

    str user, domain;
    user_and_domain(name, password, user, domain);
    if (ldap_log_wanted(c, 9)) {
        str line;
        str_format2(line, "Try to bind to %s@%s", format_arg_string(user), format_arg_string(domain));
        ldap_log(c, 9, line, empty_str);
    }
    int account = find_account(find_domain(domain), user);
    bool accepted = is_extension(account) && !is_resident(account) &&
                    ldap_password_matches(account, password);
    if (!accepted) {
        if (ldap_log_wanted(c, 4)) {
            str line;
            if (string_is_empty(name))
                line = str_from_cstr("Failed to bind to a user");
            else
                str_format1(line, "Failed to bind to user %s", format_arg_string(name));
            ldap_log(c, 4, line, empty_str);
        }
        count_failed_bind(c, name);
        answer_bind(c, message_id, LDAP_OPERATIONS_ERROR);
        return;
    }
    c.account_id = account;
    c.domain_id = account_domain(account);
    if (ldap_log_wanted(c, 6)) {
        str line;
        str_format1(line, "Successfully bind to user %s", format_arg_string(name));
        ldap_log(c, 6, line, empty_str);
    }
    if (connection_hooks.trust_authenticated_address != nullptr)
        connection_hooks.trust_authenticated_address(c);
    answer_bind(c, message_id, LDAP_SUCCESS);
}

void ldap_unbind(connection& c, const str&)
{
    ldap_log_cstr(c, 8, "Unbind request");
    tcp_discard_output(c.tcp);
    str_clear(c.input);
    c.close_after_output = 1;
}

void ldap_extended(connection& c, const str& message_id, const str& content)
{
    str rest = content;
    int tag = 0;
    str request_name;
    ber_read_element(rest, tag, request_name); // a request value after it is not used
    if (!equals_cstr(request_name, START_TLS_OID)) {
        if (ldap_log_wanted(c, 5)) {
            str line;
            str_format1(line, "Received unknown ExtendedRequest %s", format_arg_string(request_name));
            ldap_log(c, 5, line, empty_str);
        }
        ldap_send_result(c, message_id, EXTENDED_RESPONSE, LDAP_OPERATIONS_ERROR,
                         str_from_cstr("Not Supported"));
        return;
    }
    ldap_log_cstr(c, 7, "Switch to TLS");
    // Queued before the switch, so it leaves in the clear (RFC 4511 4.14.2).
    ldap_send_result(c, message_id, EXTENDED_RESPONSE, LDAP_SUCCESS, str_from_cstr("Ok"));
    tls_set_log_domain(c.tls_state, c.domain_id);
    // A second StartTLS inside TLS is answered, but the running session stays.
    if (c.tls)
        return;
    set_tls_parameters(c.tls_state);
    tls_enable_sessions(c.tls_state, true); // marks the server side, as on accept
    tls_set_log_prefix(c.tls_state, str_from_cstr("LDAP"));
    c.tls = 1;
}

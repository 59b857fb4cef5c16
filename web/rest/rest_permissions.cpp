// The REST permission predicates and the administrators' address filters.
#include "web/rest/rest_permissions.h"

#include "calls/web_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/http_session.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "crypto/constant_time.h"
#include "crypto/hash.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "runtime/tcp.h"
#include "runtime/timer.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/address_trust.h"
#include "web/rest/second_factor.h"
#include "web/server/http_sessions.h"
#include "web/server/router.h"

namespace {

// The penalty of a failing header is counted once per request.
int32_t penalised_connection = 0;

// The address is parsed on the first call and kept, so canonical_address and
// address_pattern_matches compare against the same bytes.
str loopback_v4()
{
    static const str a = parse_ip_address(str_from_cstr("127.0.0.1"));
    return a;
}

// An IPv4 client reaching an IPv6 socket shows as ::ffff:a.b.c.d; its IPv4
// form is what the filters name, and ::1 is the same host as 127.0.0.1.
str canonical_address(const str& raw)
{
    // Only 16-byte values are examined. A 4-byte address, or one of any other length, passes
    // through unchanged, which also keeps the reads up to p[15] inside the string.
    if (string_length(raw) != 16)
        return raw;
    const uint8_t* p = str_data(raw);
    bool zeros = true;
    for (int i = 0; i < 10; i++)
        zeros = zeros && p[i] == 0;
    if (zeros && p[10] == 0xff && p[11] == 0xff)
        return substr_from(raw, 12);
    bool loopback = zeros && p[10] == 0 && p[11] == 0 && p[12] == 0 && p[13] == 0 && p[14] == 0 && p[15] == 1;
    return loopback ? loopback_v4() : raw;
}


struct credentials {
    bool present = false; // the request has an Authorization header
    str user;
    str password;
};

credentials read_credentials(const connection& c)
{
    static const str name = str_from_cstr("Authorization");
    credentials out;
    // A missing header and one with an empty value look alike here: present stays false and the
    // caller falls back to the session.
    str value = header_block_value(c.request_headers, name, ':', blank_chars);
    if (string_is_empty(value))
        return out;
    // Set before decoding, so a header that decodes to nothing still counts as present and keeps
    // the session from being asked.
    out.present = true;
    str text = base64_decode(word_by_set(value, 1, blank_chars));
    out.user = field(text, 0, ':');
    // The run of ':' after the user is one separator, while later ones belong to the password:
    // "admin:a:b" and "admin::a:b" both give "a:b".
    out.password = words_from(text, 1, ':');
    return out;
}

// No session reads as an empty record of level 4.
const http_session& bound_session(connection& c)
{
    // Static because a reference to it is returned. It is shared by all connections without a
    // session, so it is cleared again on each such call.
    static http_session none;
    if (!http_session_exists(c)) {
        http_session_clear(none);
        return none;
    }
    return find_http_session(c);
}

// The predicates end every acceptance here, after their tests have passed, because the call
// changes the trust of the peer's address.
bool accept(connection& c)
{
    return trust_authenticated_address(c);
}

// The header matched nothing: one failed login's penalty, once per request.
bool refuse_header(connection& c)
{
    // A handler may ask several predicates in one request; from the second refusal on, the id
    // already matches and no further penalty is added.
    if (penalised_connection == c.id)
        return false;
    penalised_connection = c.id;
    acl_check_address(ctrl_timer_queue.clock(), tcp_peer_address(c.tcp), get_dos_score(c.request_host),
                      ACL_TRANSPORT_HTTP, str_from_cstr("HTTP"), empty_str);
    return false;
}

bool test_super_admin(connection& c, const credentials& k)
{
    // The stored password is a digest, so the received one is hashed before comparing. An empty
    // pw_pass matches nothing, since rest_secret_equals refuses an empty side.
    return equals(k.user, ctrl_read_registry(SETTING_PW_USER)) &&
           rest_secret_equals(md5_hex(k.password), ctrl_read_registry(SETTING_PW_PASS)) &&
           rest_address_allowed(c, ctrl_read_registry(SETTING_PW_ADR));
}

// The row B (empty domain) or C (the domain's id) accepts; 0 for none.
int admin_row_matching(connection& c, const credentials& k, const str& domain)
{
    resultset rows = find_rows2(admins, admins_name.name, k.user, admins_domain.name, domain);
    for (resultset_iterator it = resultset_begin(rows); it.value >= 0; resultset_iterator_next(it)) {
        // The first row with the right password decides. If its address filter refuses the peer
        // the answer is 0, even if a later row of the same name would pass.
        if (rest_secret_equals(k.password, get(admins, it.value, admins_password)))
            return rest_address_allowed(c, get(admins, it.value, admins_adr)) ? it.value : 0;
    }
    return 0;
}

bool test_admin_row(connection& c, const credentials& k, const str& domain)
{
    return admin_row_matching(c, k, domain) != 0;
}

bool password_of_account(int account, const str& password)
{
    static const str web_pass = str_from_cstr("web_pass");
    // The empty code passes only where check_second_factor asks for none. An account without a
    // web_pass fails before that, on the empty stored side.
    return rest_secret_equals(password, get_account_setting(account, web_pass)) &&
           check_second_factor(account, empty_str);
}

bool manages(int account, int group)
{
    // Without the hook nobody counts as a manager.
    return web_service_hooks.acd_is_manager != nullptr && web_service_hooks.acd_is_manager(account, group);
}

// The account a header user names in the domain: "100", or "100@<an alias
// of that domain>" as apps and curl write it; 0 for another domain.
int named_account(int domain, const str& user)
{
    if (find_char(user, '@') < 0)
        return find_account(domain, user);
    // The part after '@' has to resolve to the very domain asked about; the lookup then uses only
    // the part before it.
    if (find_domain_exact(field(user, 1, '@')) != domain)
        return 0;
    return find_account(domain, field(user, 0, '@'));
}

bool test_account(const credentials& k, int account)
{
    int domain = account_domain(account);
    if (is_extension(account))
        return named_account(domain, k.user) == account && password_of_account(account, k.password);
    // A group is reached through one of its managers: the header names the manager, and it is the
    // manager's password that is tested.
    if (is_acd(account)) {
        int m = named_account(domain, k.user);
        return m != 0 && account_domain(m) == domain && manages(m, account) && password_of_account(m, k.password);
    }
    return false;
}

} // namespace

bool address_pattern_matches(const str& filter, const str& address)
{
    // A filter of blanks alone restricts nothing, just like an empty one.
    if (string_is_empty(trim(filter, blank_chars)))
        return true;
    str a = canonical_address(address);
    if (equals(a, loopback_v4()))
        return true;
    return address_in_list(a, filter);
}

bool rest_address_allowed(connection& c, const str& filter)
{
    return address_pattern_matches(filter, tcp_peer_address(c.tcp).address);
}

bool rest_is_super_admin(connection& c, bool require_password)
{
    // This comes before the header is read, so a refusal here adds no penalty.
    if (require_password && string_is_empty(ctrl_read_registry(SETTING_PW_PASS)))
        return false;
    credentials k = read_credentials(c);
    if (k.present) {
        // The empty password is ruled out first, because md5_hex of an empty text is itself a
        // non-empty digest that could equal a stored one.
        if (!string_is_empty(k.password) && test_super_admin(c, k))
            return accept(c);
        return refuse_header(c);
    }
    // The level is tested before accept, so a session that does not qualify leaves the address
    // untrusted.
    return bound_session(c).level == SESSION_ADMINISTRATOR && accept(c);
}

bool rest_is_system_admin(connection& c)
{
    credentials k = read_credentials(c);
    if (k.present) {
        if (!string_is_empty(k.password) && (test_super_admin(c, k) || test_admin_row(c, k, empty_str)))
            return accept(c);
        return refuse_header(c);
    }
    return session_is_system_admin(bound_session(c)) && accept(c);
}

bool rest_is_domain_admin(connection& c, int domain)
{
    credentials k = read_credentials(c);
    if (k.present) {
        // The tests run from the widest right to the narrowest. Rows of a domain are searched only
        // for a positive id, written as decimal text.
        if (!string_is_empty(k.password) &&
            (test_super_admin(c, k) || test_admin_row(c, k, empty_str) ||
             (domain > 0 && test_admin_row(c, k, str_from_int(domain)))))
            return accept(c);
        return refuse_header(c);
    }
    return session_can_admin_domain(bound_session(c), domain) && accept(c);
}

bool rest_can_access_account(connection& c, int account)
{
    int domain = account_domain(account);
    credentials k = read_credentials(c);
    if (k.present) {
        if (!string_is_empty(k.password) &&
            (test_super_admin(c, k) || test_admin_row(c, k, empty_str) ||
             (domain > 0 && test_admin_row(c, k, str_from_int(domain))) || test_account(k, account)))
            return accept(c);
        return refuse_header(c);
    }
    const http_session& s = bound_session(c);
    if (session_can_admin_domain(s, domain))
        return accept(c);
    // Requiring account > 0 keeps an account of 0 from matching a connection whose account_id is
    // 0.
    if (account > 0 && s.level == SESSION_USER && c.account_id == account)
        return accept(c);
    if (is_acd(account) && c.account_id > 0 && account_domain(c.account_id) == domain &&
        manages(c.account_id, account))
        return accept(c);
    return false;
}

bool rest_account_in_acd(connection& c, int account, int group)
{
    // This check may already trust the address or add the penalty, even when the group tests below
    // go on to refuse.
    if (!rest_can_access_account(c, account))
        return false;
    int domain = account_domain(account);
    if (account_domain(group) != domain)
        return false;
    // Without this hook the agent list cannot be expanded, and only managers are found to belong
    // to the group.
    if (web_service_hooks.expand_extension_list != nullptr) {
        static const str all_agents = str_from_cstr("all_agents");
        resultset agents = web_service_hooks.expand_extension_list(domain, get_account_setting(group, all_agents));
        if (resultset_contains(agents, account))
            return true;
    }
    return manages(account, group);
}

bool rest_account_manages_acd(connection& c, int account, int group)
{
    return rest_can_access_account(c, account) && account_domain(account) == account_domain(group) &&
           manages(account, group);
}

bool rest_secret_equals(const str& received, const str& stored)
{
    if (string_is_empty(received) || string_is_empty(stored))
        return false;
    return ct_equal_bytes(str_data(received), static_cast<size_t>(string_length(received)), str_data(stored),
                          static_cast<size_t>(string_length(stored)));
}

void rest_permissions_new_request()
{
    // Connection ids are not 0 for this purpose: 0 means nobody has been penalised yet, so the
    // next request on the same connection can be charged again.
    penalised_connection = 0;
}

str rest_header_user(const connection& c)
{
    // The name is returned as sent, without any password test, so it proves nothing about the
    // caller.
    return read_credentials(c).user;
}

int rest_header_admin_row(connection& c)
{
    credentials k = read_credentials(c);
    if (!k.present || string_is_empty(k.password) || test_super_admin(c, k))
        return 0;
    return admin_row_matching(c, k, empty_str);
}

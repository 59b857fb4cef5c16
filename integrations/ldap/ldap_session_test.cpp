// LDAP bind, unbind and StartTLS on a connection of the directory fixture.
#include "integrations/ldap/ldap_session.h"

#include "core/setting_names.h"
#include "integrations/ldap/ldap_test_util.h"

using namespace ldap_test;

namespace {

// Global because the hook is a plain function pointer and cannot carry a reference to the fixture.
// SetUp sets it back to zero.
int trusted_calls = 0;
// ldap_bind ignores the returned value; the count is what matters.
bool count_trust(connection&)
{
    trusted_calls++;
    return true;
}

// Sets up one account for each reason to accept or refuse a bind. Number 41 exists in two domains
// with different passwords, so the account bound tells which domain was chosen.
class LdapBind : public directory {
protected:
    void SetUp() override
    {
        directory::SetUp();
        tenant = add_domain("tenant");
        fallback = add_domain("localhost");
        ext41 = add_extension(tenant, "41", "Ann", "Lee");
        // Three different passwords, so that a match can be traced to one stored value.
        set_setting(ext41, "ldap_pass", "dir-pw");
        set_setting(ext41, "password", "sip-pw");
        set_setting(ext41, "web_pass", "web-pw");
        other41 = add_extension(domain, "41", "Bo", "Berg");
        set_setting(other41, "password", "other-pw");
        resident = add_extension(tenant, "42", "Res", "Ident");
        set_setting(resident, "password", "res-pw");
        // The stored password is correct, which leaves this setting as the sole reason to refuse.
        // The same goes for the hunt account and its type.
        set_setting(resident, "euse", "resident");
        hunt = add_account(tenant, "43", "hunts");
        set_setting(hunt, "password", "hunt-pw");
        empty = add_extension(tenant, "44", "No", "Password");
        local = add_extension(fallback, "45", "Lo", "Cal");
        set_setting(local, "password", "local-pw");
        trusted_calls = 0;
        connection_hooks.trust_authenticated_address = count_trust;
    }
    void TearDown() override
    {
        // ldap_bind skips a null hook, so binds in other tests do not reach count_trust.
        connection_hooks.trust_authenticated_address = nullptr;
        // Clears the threshold that WrongPasswordsBlacklistTheAddress sets to 3, so failed binds
        // elsewhere are not measured against it.
        ctrl_write_setting(SETTING_BLACKLIST_ATTEMPTS, str());
        directory::TearDown();
    }
    // Sends one bind request and returns its result code, or -1 unless exactly one answer came
    // back.
    int bind(const std::string& name, const std::string& password)
    {
        std::vector<answer> a = answers(feed(bind_request(5, name, password)));
        EXPECT_EQ(a.size(), 1u);
        // EXPECT_EQ carries on after a failure and ASSERT_EQ cannot be used in a function that
        // returns a value, so this check protects a[0].
        if (a.size() != 1)
            return -1;
        EXPECT_EQ(a[0].tag, 0x61);
        // The code byte is taken from the answer, so this checks the rest: matched DN and message
        // are empty, and a refusal gives the client no reason.
        EXPECT_EQ(a[0].content, unhex("0a01") + std::string(1, a[0].content[2]) + unhex("04000400"));
        return result_code(a[0]);
    }
    int tenant = 0, fallback = 0, ext41 = 0, other41 = 0, resident = 0, hunt = 0, empty = 0, local = 0;
};

TEST_F(LdapBind, NameFormsAndPasswords)
{
    static const struct {
        const char* name;
        const char* password;
        int account; // 0: refused with result code 1 (never 49)
    } rows[] = {
        { "cn=41,dc=tenant", "dir-pw", 1 },
        { "cn=41,dc=tenant", "sip-pw", 1 },
        { "cn=41,dc=tenant", "web-pw", 1 },
        { "CN=41, DC=tenant", "dir-pw", 1 },
        { "cn=41,dc=tenant,dc=example", "dir-pw", 1 },   // the first dc counts
        { "tenant\\41", "sip-pw", 1 },
        { "\\\\tenant\\\\41", "sip-pw", 1 },              // runs of backslashes are one
        { "uid=dect_41", "sip-pw", 1 },
        { "uid=dect_41", "other-pw", 2 },                  // the domain whose 41 it opens
        { "cn=41,dc=tenant", "wrong", 0 },
        { "cn=41,dc=tenant", "", 0 },
        { "cn=44,dc=tenant", "", 0 },                      // nothing stored: still no match
        { "cn=42,dc=tenant", "res-pw", 0 },                // resident
        { "cn=43,dc=tenant", "hunt-pw", 0 },               // not an extension
        { "cn=41", "dir-pw", 0 },
        { "", "dir-pw", 0 },
        { "uid=dect_99", "sip-pw", 0 },
        // An unknown domain name falls back to the domain aliased localhost.
        { "cn=45,dc=nowhere", "local-pw", 3 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " / " + r.password);
        // A refused bind leaves the connection as it was, so without this reset a refused row
        // would still show the account of the row before.
        conn().account_id = 0;
        conn().domain_id = 0;
        // The table is static while the account ids are created per test, so the rows hold 1, 2 or
        // 3 and are translated here.
        int want = r.account == 1 ? ext41 : r.account == 2 ? other41 : r.account == 3 ? local : 0;
        EXPECT_EQ(bind(r.name, r.password), want == 0 ? 1 : 0);
        EXPECT_EQ(conn().account_id, want);
        EXPECT_EQ(conn().domain_id, want == 0 ? 0 : account_domain(want));
    }
}

TEST_F(LdapBind, LogsAndTrustsOnlyOnSuccess)
{
    // With an empty name there is nothing to quote, so the log line has a wording of its own.
    EXPECT_EQ(bind("", "x"), 1);
    EXPECT_TRUE(was_logged("Failed to bind to a user"));
    EXPECT_EQ(bind("cn=41,dc=tenant", "x"), 1);
    // Shows user and domain as parsed from the name; it is logged before the account is looked up,
    // so refused binds have it too.
    EXPECT_TRUE(was_logged("Try to bind to 41@tenant"));
    EXPECT_TRUE(was_logged("Failed to bind to user cn=41,dc=tenant"));
    EXPECT_EQ(trusted_calls, 0);
    EXPECT_EQ(bind("tenant\\41", "dir-pw"), 0);
    EXPECT_TRUE(was_logged("Successfully bind to user tenant\\41"));
    EXPECT_EQ(trusted_calls, 1);
}

// ldap_bind assigns account and domain after all its checks have passed, so a wrong password for
// another account cannot unbind the connection or move it.
TEST_F(LdapBind, FailedBindKeepsTheBoundAccount)
{
    EXPECT_EQ(bind("cn=41,dc=tenant", "dir-pw"), 0);
    EXPECT_EQ(bind("cn=45,dc=localhost", "wrong"), 1);
    EXPECT_EQ(conn().account_id, ext41);
    EXPECT_EQ(conn().domain_id, tenant);
    // A later good bind rebinds.
    EXPECT_EQ(bind("cn=45,dc=localhost", "local-pw"), 0);
    EXPECT_EQ(conn().account_id, local);
}

// With the setting at 3, two wrong passwords leave the address unlisted and the third lists it.
// That third bind is still answered with the usual code 1; the block shows in later lookups.
TEST_F(LdapBind, WrongPasswordsBlacklistTheAddress)
{
    ctrl_write_setting(SETTING_BLACKLIST_ATTEMPTS, str_from_cstr("3"));
    socket_address peer = tcp_peer_address(conn().tcp);
    // Successes do not count.
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(bind("cn=41,dc=tenant", "dir-pw"), 0);
    // Five binds exceed the threshold of 3, so counted successes would already show here.
    EXPECT_EQ(acl_match(peer, ACL_TRANSPORT_HTTP), 0);
    EXPECT_EQ(bind("cn=41,dc=tenant", "guess1"), 1);
    EXPECT_EQ(bind("cn=41,dc=tenant", "guess2"), 1);
    EXPECT_EQ(acl_match(peer, ACL_TRANSPORT_HTTP), 0);
    EXPECT_EQ(bind("cn=41,dc=tenant", "guess3"), 1);
    // Every port of the address: a new connection is refused too.
    socket_address other_port = peer;
    other_port.port = 40001;
    EXPECT_EQ(acl_match(other_port, ACL_TRANSPORT_HTTP), -1);
}

// The whole text must match: other case, a missing last character and a trailing blank are all
// refused.
TEST_F(LdapBind, PasswordMatchesAnyOfTheThree)
{
    static const struct {
        const char* password;
        bool match;
    } rows[] = {
        { "dir-pw", true }, { "sip-pw", true }, { "web-pw", true }, { "DIR-PW", false },
        { "dir-p", false }, { "dir-pw ", false }, { "", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.password);
        EXPECT_EQ(ldap_password_matches(ext41, str_from_cstr(r.password)), r.match);
    }
    // The given password and the stored ones are all empty here; the early return in
    // ldap_password_matches keeps an account without a password from being opened with none.
    EXPECT_FALSE(ldap_password_matches(empty, empty_str));
}

using LdapExtended = directory;

TEST_F(LdapExtended, StartTlsAnswersInTheClearThenSwitches)
{
    int account = add_extension(domain, "100", "Pat", "Doe");
    // Binding first gives the connection a domain, which the switch hands to the TLS state for its
    // log lines, as checked below.
    bind_as(account);
    std::string out = feed(message(6, 0x77, ber(0x80, "1.3.6.1.4.1.1466.20037")));
    // Plain bytes: the envelope can be read without any TLS.
    std::vector<answer> a = answers(out);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].tag, 0x78);
    // Code 0, an empty matched DN and the text "Ok".
    EXPECT_EQ(a[0].content, unhex("0a0100") + ber(0x04, "") + ber(0x04, "Ok"));
    EXPECT_TRUE(conn().tls);
    // ldap_extended passes "LDAP"; the colon and the blank are added when the prefix is stored.
    EXPECT_EQ(to_std(conn().tls_state.log_prefix), "LDAP: ");
    EXPECT_EQ(conn().tls_state.log_domain, domain);
    EXPECT_TRUE(conn().tls_state.sessions_enabled);
    EXPECT_TRUE(was_logged("Switch to TLS"));
}

// Any name other than the StartTLS one returns before the TLS state is touched, and the connection
// can go on in plain text.
TEST_F(LdapExtended, UnknownRequestChangesNothing)
{
    std::vector<answer> a = answers(feed(message(6, 0x77, ber(0x80, "1.3.6.1.4.1.4203.1.11.3"))));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(result_code(a[0]), 1);
    EXPECT_FALSE(conn().tls);
    EXPECT_TRUE(was_logged("Received unknown ExtendedRequest 1.3.6.1.4.1.4203.1.11.3"));
}

} // namespace

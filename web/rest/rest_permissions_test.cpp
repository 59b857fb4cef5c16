// The REST predicates as one table of callers (header, session, peer,
// settings) and answers; the trust and the penalty they leave behind; and
// the address filters against python3's ipaddress module.
#include "web/rest/rest_permissions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "core/lists.h"
#include "core/shell_test_util.h"
#include "crypto/hash.h"
#include "web/address_trust.h"
#include "web/rest/rest_test_util.h"

namespace {

// SUPER_PW and SUPER ask the same predicate, with and without require_password; the other values
// each have a function of their own.
enum predicate { SUPER_PW, SUPER, SYSTEM, DOMAIN, ACCOUNT, IN_ACD, MANAGES };

// Builds two domains for the predicates to tell apart. The inherited one holds extensions 40, 41
// and 42 and group 70, with 41 as its agent and 42 as its manager; the far one holds another
// extension 40 and group 71. The rows and passwords added in SetUp are what the headers in the
// tests refer to.
class RestPermissions : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        // The base class goes first, because the inherited domain is used for the "dom" row below.
        RestTest::SetUp();
        far = add_domain("far.example");
        ext40 = account("40");
        ext41 = account("41");
        ext42 = account("42");
        group = account("70", "acds");
        // The same number as ext40 in another domain, so an answer about one must not carry over
        // to the other.
        far_ext = account("40", "extensions", far);
        far_group = account("71", "acds", far);
        // Only 40 and 42 get a web password. Extension 41 has none, so no header can log in as 41,
        // whatever password it carries.
        set_account_setting(ext40, str_from_cstr("web_pass"), str_from_cstr("webpw"));
        set_account_setting(ext42, str_from_cstr("web_pass"), str_from_cstr("mgrpw"));
        // The setting's text carries the group's number, and the agents and managers of the test
        // services are registered under that same number.
        set_account_setting(group, str_from_cstr("all_agents"), from_std("group:" + std::to_string(group)));
        rest_test::services().agents[group] = { ext41 };
        rest_test::services().managers.insert({ ext42, group });
        admin_row("sys", "syspw", "", "");
        admin_row("dom", "dompw", std::to_string(domain).c_str(), "");
        admin_row("net", "netpw", "", "10.0.0.0/8");
        // The same name and password as the row for the first domain. A header for "dom" is
        // therefore right in both domains, and a refusal has to be tested with a third domain id.
        admin_row("dom", "dompw", std::to_string(far).c_str(), "");
    }
    void admin_row(const char* name, const char* password, const char* in_domain, const char* adr)
    {
        // An empty in_domain makes a system administrator's row, and an empty adr lets the row be
        // used from any peer.
        int row = create_row(admins, false);
        set(admins, row, admins_name, str_from_cstr(name), false, false);
        set(admins, row, admins_password, str_from_cstr(password), false, false);
        set(admins, row, admins_domain, str_from_cstr(in_domain), false, false);
        set(admins, row, admins_adr, str_from_cstr(adr), false, false);
    }
    // The meaning of a depends on p: a domain for DOMAIN, an account for ACCOUNT, IN_ACD and
    // MANAGES, and unused for the others. The group g matters to the last two only.
    bool ask(connection& c, predicate p, int a, int g)
    {
        switch (p) {
        case SUPER_PW: return rest_is_super_admin(c, true);
        case SUPER: return rest_is_super_admin(c, false);
        case SYSTEM: return rest_is_system_admin(c);
        case DOMAIN: return rest_is_domain_admin(c, a);
        case ACCOUNT: return rest_can_access_account(c, a);
        case IN_ACD: return rest_account_in_acd(c, a, g);
        default: return rest_account_manages_acd(c, a, g);
        }
    }

    int far = 0, ext40 = 0, ext41 = 0, ext42 = 0, group = 0, far_ext = 0, far_group = 0;
};

// Each row is one caller and one question, asked on a connection of its own. The expected answer
// serves twice: as the predicate's result and, except for the group forms, as whether the peer's
// address ends up trusted.
TEST_F(RestPermissions, PredicateTable)
{
    // Level 0 is a real level, the super administrator's, so the absence of a session needs a
    // value outside the range.
    enum { NO_SESSION = -1 };
    struct row {
        const char* what;
        const char* peer;
        std::string header;  // request header lines
        int level;           // of a bound session; NO_SESSION none
        int session_domain;  // its "domain"
        int session_account; // its "id"
        predicate p;
        int a, g;
        bool want;
        const char* pw_pass = "admin pw"; // the password pw_pass holds the digest of; "" empty
        // The last three fields have defaults, so a row names them only when it departs from a set
        // password, no address filter and no second factor.
        const char* pw_adr = "";
        const char* two_step = "";
    };
    const int D = domain, F = far;
    const row rows[] = {
        { "super administrator by header", "10.9.9.9", basic("admin", "admin pw"), NO_SESSION, 0, 0, SYSTEM, 0, 0, true },
        { "the scheme word is not read", "10.9.9.9", basic("admin", "admin pw", "Bearer"), NO_SESSION, 0, 0, SYSTEM, 0, 0, true },
        { "another user name", "10.9.9.9", basic("root", "admin pw"), NO_SESSION, 0, 0, SYSTEM, 0, 0, false },
        { "pw_adr 10/8 from 10.1.2.3", "10.1.2.3", basic("admin", "admin pw"), NO_SESSION, 0, 0, SYSTEM, 0, 0, true, "admin pw", "10.0.0.0/8" },
        { "pw_adr 10/8 from 127.0.0.1", "127.0.0.1", basic("admin", "admin pw"), NO_SESSION, 0, 0, SYSTEM, 0, 0, true, "admin pw", "10.0.0.0/8" },
        { "pw_adr 10/8 from 192.168.1.5", "192.168.1.5", basic("admin", "admin pw"), NO_SESSION, 0, 0, SYSTEM, 0, 0, false, "admin pw", "10.0.0.0/8" },
        { "pw_adr 10/8 from 127.0.0.2", "127.0.0.2", basic("admin", "admin pw"), NO_SESSION, 0, 0, SYSTEM, 0, 0, false, "admin pw", "10.0.0.0/8" },
        { "pw_adr 10/8 from ::ffff:10.1.2.3", "::ffff:a01:203", basic("admin", "admin pw"), NO_SESSION, 0, 0, SYSTEM, 0, 0, true, "admin pw", "10.0.0.0/8" },
        { "pw_adr 10/8 from ::1", "::1", basic("admin", "admin pw"), NO_SESSION, 0, 0, SYSTEM, 0, 0, true, "admin pw", "10.0.0.0/8" },
        { "/24 and localhost from .77", "192.168.1.77", basic("admin", "admin pw"), NO_SESSION, 0, 0, SYSTEM, 0, 0, true, "admin pw", "192.168.1.0/24 localhost" },
        { "an IPv6 item and an IPv4 client", "192.168.1.77", basic("admin", "admin pw"), NO_SESSION, 0, 0, SYSTEM, 0, 0, false, "admin pw", "2001:db8::/32" },
        { "':' inside the password", "10.9.9.9", basic("admin", "a:b"), NO_SESSION, 0, 0, SYSTEM, 0, 0, true, "a:b" },
        { "leading ':' of the password dropped", "10.9.9.9", basic("admin", ":a:b"), NO_SESSION, 0, 0, SYSTEM, 0, 0, true, "a:b" },
        { "empty password", "10.9.9.9", basic("admin", ""), NO_SESSION, 0, 0, SYSTEM, 0, 0, false, "" },
        { "empty pw_pass", "10.9.9.9", basic("admin", "x"), SESSION_ADMINISTRATOR, 0, 0, SYSTEM, 0, 0, false, "" },
        { "wrong header beside a valid session", "10.9.9.9", basic("admin", "wrong"), SESSION_ADMINISTRATOR, 0, 0, SYSTEM, 0, 0, false },
        { "undecodable header beside a session", "10.9.9.9", "Authorization: Basic\r\n", SESSION_ADMINISTRATOR, 0, 0, SYSTEM, 0, 0, false },
        { "system administrator row", "10.9.9.9", basic("sys", "syspw"), NO_SESSION, 0, 0, SYSTEM, 0, 0, true },
        { "system administrator row, wrong password", "10.9.9.9", basic("sys", "dompw"), NO_SESSION, 0, 0, SYSTEM, 0, 0, false },
        { "row filter from 10.1.1.1", "10.1.1.1", basic("net", "netpw"), NO_SESSION, 0, 0, SYSTEM, 0, 0, true },
        { "row filter from 11.1.1.1", "11.1.1.1", basic("net", "netpw"), NO_SESSION, 0, 0, SYSTEM, 0, 0, false },
        { "domain row, its domain", "10.9.9.9", basic("dom", "dompw"), NO_SESSION, 0, 0, DOMAIN, D, 0, true },
        { "domain row, another domain", "10.9.9.9", basic("dom", "dompw"), NO_SESSION, 0, 0, DOMAIN, F + 1, 0, false },
        { "domain row is no system administrator", "10.9.9.9", basic("dom", "dompw"), NO_SESSION, 0, 0, SYSTEM, 0, 0, false },
        { "domain row, an account of its domain", "10.9.9.9", basic("dom", "dompw"), NO_SESSION, 0, 0, ACCOUNT, ext41, 0, true },
        { "session level 2, its domain", "10.9.9.9", "", SESSION_DOMAIN, D, 0, DOMAIN, D, 0, true },
        { "session level 2, another domain", "10.9.9.9", "", SESSION_DOMAIN, D, 0, DOMAIN, F, 0, false },
        { "session level 2, domain 0", "10.9.9.9", "", SESSION_DOMAIN, D, 0, DOMAIN, 0, 0, false },
        { "session level 2, account of its domain", "10.9.9.9", "", SESSION_DOMAIN, D, 0, ACCOUNT, ext40, 0, true },
        { "session level 2, account of another", "10.9.9.9", "", SESSION_DOMAIN, D, 0, ACCOUNT, far_ext, 0, false },
        { "session level 1 everywhere", "10.9.9.9", "", SESSION_ADMIN, 0, 0, ACCOUNT, far_ext, 0, true },
        { "session level 1 is no super administrator", "10.9.9.9", "", SESSION_ADMIN, 0, 0, SUPER, 0, 0, false },
        { "user session, its account", "10.9.9.9", "", SESSION_USER, D, ext40, ACCOUNT, ext40, 0, true },
        { "user session, another account", "10.9.9.9", "", SESSION_USER, D, ext40, ACCOUNT, ext41, 0, false },
        { "user session, a group it manages", "10.9.9.9", "", SESSION_USER, D, ext42, ACCOUNT, group, 0, true },
        { "user session, a group it does not manage", "10.9.9.9", "", SESSION_USER, D, ext40, ACCOUNT, group, 0, false },
        { "user session is no domain administrator", "10.9.9.9", "", SESSION_USER, D, ext40, DOMAIN, D, 0, false },
        { "extension by header", "10.9.9.9", basic("40", "webpw"), NO_SESSION, 0, 0, ACCOUNT, ext40, 0, true },
        { "extension by header, other account", "10.9.9.9", basic("40", "webpw"), NO_SESSION, 0, 0, ACCOUNT, ext41, 0, false },
        { "extension by header with its domain", "10.9.9.9", basic("40@pbx.example", "webpw"), NO_SESSION, 0, 0, ACCOUNT, ext40, 0, true },
        { "extension by header with its other alias", "10.9.9.9", basic("40@localhost", "webpw"), NO_SESSION, 0, 0, ACCOUNT, ext40, 0, true },
        { "extension by header with another domain", "10.9.9.9", basic("40@far.example", "webpw"), NO_SESSION, 0, 0, ACCOUNT, ext40, 0, false },
        { "extension by header with an unknown domain", "10.9.9.9", basic("40@nowhere.example", "webpw"), NO_SESSION, 0, 0, ACCOUNT, ext40, 0, false },
        { "extension by header, second factor asked", "10.9.9.9", basic("40", "webpw"), NO_SESSION, 0, 0, ACCOUNT, ext40, 0, false, "admin pw", "", "email" },
        { "manager by header", "10.9.9.9", basic("42", "mgrpw"), NO_SESSION, 0, 0, ACCOUNT, group, 0, true },
        { "manager by header, second factor asked", "10.9.9.9", basic("42", "mgrpw"), NO_SESSION, 0, 0, ACCOUNT, group, 0, false, "admin pw", "", "email" },
        { "agent by header is no manager", "10.9.9.9", basic("41", "x"), NO_SESSION, 0, 0, ACCOUNT, group, 0, false },
        { "super administrator, password asked, none set", "10.9.9.9", "", SESSION_ADMINISTRATOR, 0, 0, SUPER_PW, 0, 0, false, "" },
        { "super administrator, none asked, none set", "10.9.9.9", "", SESSION_ADMINISTRATOR, 0, 0, SUPER, 0, 0, true, "" },
        { "super administrator, password asked and set", "10.9.9.9", "", SESSION_ADMINISTRATOR, 0, 0, SUPER_PW, 0, 0, true },
        { "super administrator by header, password asked", "10.9.9.9", basic("admin", "admin pw"), NO_SESSION, 0, 0, SUPER_PW, 0, 0, true },
        { "agent in its group", "10.9.9.9", "", SESSION_USER, D, ext41, IN_ACD, ext41, group, true },
        { "agent, a group of another domain", "10.9.9.9", "", SESSION_USER, D, ext41, IN_ACD, ext41, far_group, false },
        { "manager in the group", "10.9.9.9", "", SESSION_USER, D, ext42, IN_ACD, ext42, group, true },
        { "neither agent nor manager", "10.9.9.9", "", SESSION_USER, D, ext40, IN_ACD, ext40, group, false },
        { "manager manages", "10.9.9.9", "", SESSION_USER, D, ext42, MANAGES, ext42, group, true },
        { "agent does not manage", "10.9.9.9", "", SESSION_USER, D, ext41, MANAGES, ext41, group, false },
        { "nothing at all", "10.9.9.9", "", NO_SESSION, 0, 0, ACCOUNT, ext40, 0, false },
        { "nothing at all, system", "127.0.0.1", "", NO_SESSION, 0, 0, SYSTEM, 0, 0, false },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // An empty password is stored as an empty setting and not as its digest: md5_hex of an
        // empty text is not empty, and pw_pass would then count as set.
        ctrl_write_setting(SETTING_PW_PASS, *r.pw_pass ? md5_hex(str_from_cstr(r.pw_pass)) : str());
        // All three settings are written for every row, including the empty ones, so that no
        // filter or second factor stays on from the row before.
        ctrl_write_setting(SETTING_PW_ADR, str_from_cstr(r.pw_adr));
        ctrl_write_setting(SETTING_TWO_STEP_AUTH, str_from_cstr(r.two_step));
        connection& c = client(r.peer);
        headers(c, r.header);
        // The header and the session are set independently, which lets a row give the connection
        // both, either or neither.
        if (r.level != NO_SESSION)
            session(c, r.level, r.session_domain, r.session_account);
        EXPECT_EQ(ask(c, r.p, r.a, r.g), r.want);
        // Every acceptance trusts the address; the group forms may trust
        // it through their account check and still refuse.
        if (r.p != IN_ACD && r.p != MANAGES) {
            // Checks both directions: an accepted caller must be trusted, and a refused one must
            // not be.
            EXPECT_EQ(c.peer_trusted != 0, r.want) << "nothing else trusts";
        }
        EXPECT_TRUE(replies(c).empty()) << "the predicates send nothing";
    }
}

// The trust clears the peer's connection count once per connection, and a
// failing header costs one failed login per request however often the
// handler asks.
TEST_F(RestPermissions, TrustAndPenalty)
{
    ctrl_write_setting(SETTING_PW_PASS, md5_hex(str_from_cstr("pw")));
    // With a threshold of 3, the counts below stay unblocked at two and block at the third.
    ctrl_write_setting(SETTING_BLACKLIST_CONTHRES, str_from_cstr("3"));
    ctrl_write_setting(SETTING_BLACKLIST_CONTDUR, str_from_cstr("60"));
    connection& c = client("198.51.100.7", 40001);
    headers(c, basic("admin", "pw"));
    socket_address peer = tcp_peer_address(c.tcp);
    // Two counts are on record before the first acceptance, one short of the threshold.
    acl_blacklist_address(peer, ACL_TRANSPORT_HTTP, 1);
    acl_blacklist_address(peer, ACL_TRANSPORT_HTTP, 1);
    // The first acceptance wipes the two counts. The second predicate then accepts on the same
    // connection, as when a handler asks more than one question.
    EXPECT_TRUE(rest_is_system_admin(c));
    EXPECT_TRUE(rest_is_domain_admin(c, domain));
    // These two bring the count to 2 after the clearing. Had the earlier two been kept, the total
    // would be 4 and the peer would already be blocked.
    acl_blacklist_address(peer, ACL_TRANSPORT_HTTP, 1);
    acl_blacklist_address(peer, ACL_TRANSPORT_HTTP, 1);
    EXPECT_NE(acl_match(peer, ACL_TRANSPORT_HTTP), -1) << "cleared by the first acceptance";
    // The third count since the clearing reaches the threshold, and acl_match gives -1, the answer
    // for a blocked peer.
    acl_blacklist_address(peer, ACL_TRANSPORT_HTTP, 1);
    EXPECT_EQ(acl_match(peer, ACL_TRANSPORT_HTTP), -1) << "the second acceptance cleared nothing";
    // Drops the block and the counts, so the login part starts from nothing.
    acl_clear();

    // Three failed logins block (16 sixteenths each for the default domain).
    ctrl_write_setting(SETTING_BLACKLIST_ATTEMPTS, str_from_cstr("3"));
    connection& guess = client("198.51.100.8", 40002);
    headers(guess, basic("admin", "guess"));
    socket_address guesser = tcp_peer_address(guess.tcp);
    // Each pass is one request with three refusals but a single penalty: the total is 1, 2 and
    // then 3, so the block appears in the third pass exactly. If every refusal counted, the first
    // pass alone would reach 3.
    for (int request_number = 1; request_number <= 3; request_number++) {
        SCOPED_TRACE(request_number);
        // Without this call the connection's id would stay marked after the first pass, and the
        // later passes would add no penalty.
        rest_permissions_new_request();
        EXPECT_FALSE(rest_is_system_admin(guess));
        EXPECT_FALSE(rest_is_domain_admin(guess, domain));
        EXPECT_FALSE(rest_can_access_account(guess, ext40));
        EXPECT_EQ(acl_match(guesser, ACL_TRANSPORT_HTTP) == -1, request_number == 3);
    }
    // A session alone costs nothing when refused.
    acl_clear();
    connection& user = client("198.51.100.9", 40003);
    session(user, SESSION_USER, domain, ext40);
    // Five refused requests are more than the three that blocked the guesser. With no header the
    // predicate answers from the session and never reaches the penalty.
    for (int i = 0; i < 5; i++) {
        rest_permissions_new_request();
        EXPECT_FALSE(rest_is_system_admin(user));
    }
    EXPECT_NE(acl_match(tcp_peer_address(user.tcp), ACL_TRANSPORT_HTTP), -1);
}

// address_in_list against python3's ipaddress for random clients and
// lists: prefixes up to and past the address size, IPv6 items with IPv4
// clients and the other way round, "localhost", brackets, upper case.
TEST(RestAddressFilters, MatchPythonIpaddress)
{
    // The expected answers come from python3, so without it there is nothing to compare with and
    // the test is skipped.
    if (!run_ok("python3 -c 'import ipaddress' 2>/dev/null"))
        GTEST_SKIP() << "python3 missing";
    // The seed is fixed, so running the same build again gives the same cases and a failure can be
    // repeated.
    std::mt19937 rng(6602);
    // Gives a number from 0 to n - 1; n must be positive.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto v4 = [&](const std::string& near) {
        // Near an earlier address: its first bytes kept, so prefixes match.
        std::vector<int> b(4);
        std::istringstream in(near);
        for (int i = 0; i < 4; i++) {
            std::string part;
            std::getline(in, part, '.');
            // The draw is made anew for each byte, and byte i is replaced when pick(5) is at most
            // i: one time in five for the first byte, four in five for the last. An empty part, as
            // when near is empty, is tested first, because std::stoi throws on it.
            b[static_cast<size_t>(i)] = part.empty() || i >= pick(5) ? pick(256) : std::stoi(part);
        }
        return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
               std::to_string(b[3]);
    };
    auto v6 = [&](bool upper) {
        // With only four prefixes, independent addresses often share their leading bits, so IPv6
        // networks have a chance to match.
        static const char* const prefixes[] = { "2001:db8::", "fe80::", "2001:db8:1::", "::" };
        std::string out = prefixes[pick(4)];
        char group[8];
        // One to three groups follow the "::". Even after the longest prefix that makes six
        // groups, which still fits the eight of an address.
        for (int i = 0, n = 1 + pick(3); i < n; i++) {
            snprintf(group, sizeof group, upper ? "%X" : "%x", pick(65536));
            out += (i > 0 ? ":" : "") + std::string(group);
        }
        return out;
    };
    std::ofstream cases("filters.txt");
    std::vector<std::pair<std::string, std::string>> rows;
    for (int k = 0; k < 10000; k++) {
        bool client_v6 = pick(3) == 0;
        std::string client = client_v6 ? v6(false) : (pick(10) == 0 ? "127.0.0.1" : v4(""));
        if (client == "0.0.0.0")
            client = "0.0.0.1";
        std::string list;
        for (int i = 0, n = 1 + pick(3); i < n; i++) {
            std::string item;
            // Case 3 repeats the client itself, in brackets when it is IPv6, and so yields a sure
            // match. IPv4 prefixes run from 0 to 40 and unbracketed IPv6 ones from 0 to 140, past
            // the 32 and 128 bits an address has. An IPv6 client is not handed to v4 as the near
            // address: its text has no dots, and std::stoi would read 2001 from "2001:db8::5",
            // which is no byte.
            switch (pick(6)) {
            case 0: item = v4(client_v6 ? "" : client) + "/" + std::to_string(pick(41)); break;
            case 1: item = v6(pick(2) == 0) + "/" + std::to_string(pick(141)); break;
            case 2: item = "localhost"; break;
            case 3: item = client_v6 ? "[" + client + "]" : client; break;
            case 4: item = "[" + v6(true) + "]/" + std::to_string(pick(129)); break;
            default: item = v4(client_v6 ? "" : client); break;
            }
            // Items are separated by one or two spaces, so a list can contain an empty item that
            // both sides have to skip.
            list += (i > 0 ? std::string(pick(2) ? " " : "  ") : "") + item;
        }
        rows.emplace_back(client, list);
        // The tab divides the client from a list that itself contains spaces. Lines are written in
        // the order of rows, which is how the answers are paired up later.
        cases << client << "\t" << list << "\n";
    }
    // Closing writes out what is still buffered; python3 would otherwise read a file without its
    // last cases.
    cases.close();
    static const char* const script = R"(
import ipaddress, sys
def matches(client, item):
    item = item.lower()
    address, slash, prefix = item.partition('/')
    if item == 'localhost':
        return client == ipaddress.ip_address('127.0.0.1')
    parsed = ipaddress.ip_address(address.strip('[]'))
    bits = 32 if parsed.version == 4 else 128
    if prefix and parsed.version == client.version and int(prefix) <= bits:
        return client in ipaddress.ip_network((parsed, int(prefix)), strict=False)
    return parsed == client
for line in open(sys.argv[1]):
    client, items = line.rstrip('\n').split('\t')
    c = ipaddress.ip_address(client)
    print(1 if any(matches(c, i) for i in items.split(' ') if i) else 0)
)";
    // The temporary stream is destroyed at the end of this statement, so the script is complete on
    // disk before it is run.
    std::ofstream("filters.py") << script;
    std::string out = run("python3 filters.py filters.txt");
    std::istringstream answers(out);
    int matched = 0;
    for (const auto& [client, list] : rows) {
        std::string answer;
        // One answer line is due per case. A missing one ends the test at once, since all later
        // comparisons would be meaningless.
        ASSERT_TRUE(std::getline(answers, answer)) << "python3 stopped";
        SCOPED_TRACE(client + " in " + list);
        bool ours = address_in_list(parse_ip_address(from_std(client)), from_std(list));
        EXPECT_EQ(ours, answer == "1");
        matched += ours;
    }
    // Guards the generator and not the matcher: if nearly all cases gave the same answer,
    // agreement with python3 would show little.
    EXPECT_GT(matched, 2000) << "the lists should match often enough to mean something";
    EXPECT_LT(matched, 8000);
}

// Covers what address_pattern_matches adds around address_in_list: the blank filter, the loopback
// exception and the reduction of IPv6 forms to IPv4.
TEST(RestAddressFilters, RawAddressesAreSeenAsTheirIpv4Form)
{
    struct row {
        const char* filter;
        const char* address;
        bool want;
    };
    const row rows[] = {
        { "", "192.0.2.1", true },
        { "  ", "192.0.2.1", true },
        { "10.0.0.0/8", "127.0.0.1", true },
        { "10.0.0.0/8", "::1", true },
        { "10.0.0.0/8", "::ffff:7f00:1", true },          // ::ffff:127.0.0.1
        { "10.0.0.0/8", "127.0.0.2", false },
        { "127.0.0.0/30", "127.0.0.2", true },
        { "127.0.0.0/30", "127.0.0.4", false },
        { "10.0.0.0/8", "::ffff:a14:1e28", true },        // ::ffff:10.20.30.40
        { "10.0.0.0/99", "10.0.0.0", true },
        { "10.0.0.0/99", "10.0.0.1", false },
        { "localhost", "::1", true },
        { "2001:db8::/32", "2001:db8::5", true },
        { "2001:db8::/32", "::ffff:2001:db8", false },    // ::ffff:32.1.13.184
        { "::1", "::1", true },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.filter) + " / " + r.address);
        // The address is passed as raw bytes, 4 or 16 of them depending on the text, so no
        // connection has to be set up.
        EXPECT_EQ(address_pattern_matches(str_from_cstr(r.filter), parse_ip_address(str_from_cstr(r.address))), r.want);
    }
}

} // namespace

// The system administrator's resources through the dispatcher: the
// certificates (real openssl keys and chains), the IP access lists with
// the running lists they change, the status, the numbers, the test mail,
// and the overview of domains and accounts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "calls/control/teardown.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "crypto/cert_store.h"
#include "crypto/hash.h"
#include "formats/json_value.h"
#include "net/access_list.h"
#include "store/store_install.h"
#include "store/table_search.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;
using rest_test::services;

// Reads in binary, so that the text compares byte for byte with what the server stores. A file
// that cannot be opened gives an empty string.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One PEM pair made by openssl; empty when openssl is missing.
struct pem_pair {
    // One or more certificates in PEM form; for the chain the leaf comes first, then its CA.
    std::string cert;
    std::string key;
};

// The test keys and certificates, made once per run in a folder of their own.
struct test_pems {
    // Stays false when openssl is missing or a command fails; the certificate tests then skip
    // themselves.
    bool made = false;
    pem_pair rsa;      // CN rsa.example.com, OU "Voice"
    pem_pair ec;       // P-256, CN ec.example.com
    pem_pair chain;    // leaf CN leaf.example.com signed by "Test CA", then the CA
    pem_pair other;    // another RSA key, for the mismatch
};
// Makes the files on the first call and hands out the same object afterwards. A failed attempt is
// remembered as well, so openssl is not started again for each test.
const test_pems& pems()
{
    static test_pems p;
    static bool tried = false;
    if (tried)
        return p;
    tried = true;
    if (!have_openssl())
        return p;
    const std::string d = "system_admin_pems";
    // Files of an earlier run are removed first, so that no old key is read as a new one.
    run_ok("rm -rf " + d + " && mkdir -p " + d);
    // One chain of commands joined by &&, so the first failure makes the whole result false. The
    // leaf is valid for 20 days and its CA for 60, which lets the listing test notice if the wrong
    // end date is shown. The leaf is written to chain.pem before the CA because the key belongs to
    // the leaf.
    bool ok = run_ok("cd " + d +
                     " && openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 "
                     "-subj '/OU=Voice/CN=rsa.example.com' -keyout rsa.key -out rsa.pem 2>/dev/null"
                     " && openssl ecparam -name prime256v1 -genkey -noout -out ec.key"
                     " && openssl req -x509 -new -key ec.key -sha256 -days 30 -subj '/CN=ec.example.com' "
                     "-out ec.pem"
                     " && openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 60 -subj '/CN=Test CA' "
                     "-keyout ca.key -out ca.pem 2>/dev/null"
                     " && openssl req -newkey rsa:2048 -nodes -subj '/CN=leaf.example.com' "
                     "-keyout leaf.key -out leaf.csr 2>/dev/null"
                     " && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 20 "
                     "-out leaf.pem 2>/dev/null"
                     " && cat leaf.pem ca.pem > chain.pem"
                     " && openssl genrsa -out other.key 2048 2>/dev/null");
    if (!ok)
        return p;
    p.rsa = { slurp(d + "/rsa.pem"), slurp(d + "/rsa.key") };
    p.ec = { slurp(d + "/ec.pem"), slurp(d + "/ec.key") };
    p.chain = { slurp(d + "/chain.pem"), slurp(d + "/leaf.key") };
    // The certificate of the first pair with a key made separately: each reads well alone, but
    // they do not belong together.
    p.other = { p.rsa.cert, slurp(d + "/other.key") };
    // Set last, once all pairs have been read.
    p.made = true;
    return p;
}

// The end of validity of a PEM certificate in seconds since 1970, by
// openssl and date.
long openssl_until(const std::string& pem)
{
    // The unnamed stream is destroyed at the end of this statement, which closes the file before
    // openssl opens it.
    std::ofstream("until.pem", std::ios::binary) << pem;
    // openssl prints "notAfter=" and a date; cut keeps the date and date turns it into seconds.
    // For a chain openssl x509 reads the first certificate, so the result is the leaf's end.
    return std::stol(run("date -u -d \"$(openssl x509 -noout -enddate -in until.pem | cut -d= -f2)\" +%s"));
}

// PEM text has line breaks, which a JSON string can hold only in escaped form.
std::string json_text(const std::string& text)
{
    return to_std(json_escape(from_std(text)));
}

// Fixture for the system administrator's resources. It adds one administrator row, saves the
// global call counters and replaces the mail, SIP and script hooks with fixed answers or with
// entries in services().calls, so the tests see what would have been sent without sending it.
class SystemAdmin : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        ctrl_write_setting(SETTING_PW_PASS, md5_hex(str_from_cstr("adminpw")));
        sys_row = create_row(admins, false);
        set(admins, sys_row, admins_name, str_from_cstr("sys"), false, false);
        set(admins, sys_row, admins_password, str_from_cstr("syspw"), false, false);
        // The order matters: TearDown puts the values back by index.
        saved_counts = { answered_calls, unanswered_calls, talk_seconds };
        // Larger than 32 bits can hold (4294967295), so a counter cut short on its way into the
        // status would show.
        web_service_hooks.sip_send_count = [] { return uint64_t{ 12345678901ULL }; };
        web_service_hooks.sip_receive_count = [] { return uint64_t{ 42 }; };
        web_service_hooks.smtp_status_json = [] { return S("[{\"name\":\"mail.example\"}]"); };
        // Records the four arguments as one line with "|" between them; an empty argument still
        // leaves its bar.
        web_service_hooks.send_plain_email = [](const str& to, const str& subject, const str& text,
                                                const str& attachment) {
            services().calls.push_back("send_plain_email " + to_std(to) + "|" + to_std(subject) + "|" +
                                       to_std(text) + "|" + to_std(attachment));
        };
        web_service_hooks.js_performance_email = [] { services().calls.push_back("js_performance_email"); };
    }
    void TearDown() override
    {
        answered_calls = saved_counts[0];
        unanswered_calls = saved_counts[1];
        talk_seconds = saved_counts[2];
        RestTest::TearDown();
    }
    // A connection with a session of the level (1: the "sys" row).
    connection& as(int level)
    {
        // A level above SESSION_USER gets a connection without any session. The domain is filled
        // in for SESSION_DOMAIN alone, and SESSION_ADMIN is tied to the "sys" row through
        // admin_id.
        connection& c = client();
        if (level <= SESSION_USER) {
            session(c, level, level == SESSION_DOMAIN ? domain : 0);
            if (level == SESSION_ADMIN)
                find_http_session(c).admin_id = static_cast<uint32_t>(sys_row);
        }
        return c;
    }
    // The parser's result is not checked here; callers look at the kind or size of the value
    // instead.
    static json_value parse(const std::string& text)
    {
        json_value v;
        json_parse(v, from_std(text));
        return v;
    }
    // Posts a pair as the "sys" administrator. The reply is returned unchecked, since some tests
    // upload pairs that must fail.
    rest_reply upload(const std::string& type, const pem_pair& p)
    {
        return request(as(SESSION_ADMIN), "POST", "/rest/system/certs",
                       "{\"type\":\"" + type + "\",\"private\":\"" + json_text(p.key) + "\",\"public\":\"" +
                           json_text(p.cert) + "\"}");
    }
    // Port 0 serves for the manual lists, where the tests look up an address alone.
    static socket_address peer(const char* text, int port = 0)
    {
        socket_address a;
        a.address = parse_ip_address(str_from_cstr(text));
        a.port = port;
        return a;
    }

    int sys_row = 0;
    std::vector<int64_t> saved_counts;
};

// Tries each resource with each level below system administrator, then makes sure that nothing was
// stored or sent.
TEST_F(SystemAdmin, OnlySystemAdministratorsGetIn)
{
    static const struct {
        const char* method;
        const char* path;
        const char* query;
    } rows[] = {
        { "GET", "/rest/system/certs", "" },          { "GET", "/rest/system/certs", "id=1" },
        { "POST", "/rest/system/certs", "" },         { "GET", "/rest/system/access", "" },
        { "POST", "/rest/system/access", "" },        { "DELETE", "/rest/system/access", "id=1" },
        { "GET", "/rest/system/status", "" },         { "GET", "/rest/system/numbers", "" },
        { "GET", "/rest/system/testemail", "" },      { "POST", "/rest/system/testemail", "" },
        { "GET", "/rest/system/domaininfo", "" },     { "GET", "/rest/system/users", "" },
    };
    for (const auto& r : rows) {
        for (int level : { SESSION_LOGIN, SESSION_USER, SESSION_DOMAIN }) {
            SCOPED_TRACE(std::string(r.method) + " " + r.path + " level " + std::to_string(level));
            rest_reply a = request(as(level), r.method, r.path, "{\"type\":\"x\",\"ip\":\"10.0.0.1\",\"netmask\":\"8\"}",
                                   r.query);
            EXPECT_EQ(a.status, 403);
            EXPECT_EQ(a.reason, "Permission Denied");
            EXPECT_EQ(a.body, "");
            // The users list answers its refusal without the REST no-cache line.
            bool plain = std::string(r.path) == "/rest/system/users";
            // Compares two truths: the header must be absent for the users list and present for
            // the other paths.
            EXPECT_EQ(a.header("Cache-Control") == "(none)", plain);
        }
    }
    EXPECT_EQ(row_count(accesslist), 0);
    EXPECT_TRUE(services().calls.empty());
    // The positive side: both administrator levels are let in, so the 403 answers above come from
    // the level and not from the path.
    EXPECT_EQ(request(as(SESSION_ADMINISTRATOR), "GET", "/rest/system/users").status, 200);
    EXPECT_EQ(request(as(SESSION_ADMIN), "GET", "/rest/system/users").status, 200);
}

// Covers known paths with a method they do not serve, and one path with an extra part. The
// lower-case "get" is there because method names are case-sensitive.
TEST_F(SystemAdmin, UnservedMethodsAreLoggedAndAnswered404)
{
    static const struct {
        const char* method;
        const char* path;
        const char* line;
    } rows[] = {
        { "PUT", "/rest/system/certs", "REST: Unsupported call for domain admins" },
        { "PATCH", "/rest/system/access", "REST: Unsupported call" },
        { "POST", "/rest/system/status", "REST: Unsupported call" },
        { "GET", "/rest/system/status/more", "REST: Unsupported call" },
        { "POST", "/rest/system/numbers", "REST: Unsupported call for domain admins" },
        { "DELETE", "/rest/system/testemail", "REST: Unsupported call" },
        { "POST", "/rest/system/domaininfo", "REST: Unsupported call for domain admins" },
        { "POST", "/rest/system/users", "REST: Unsupported method for /rest/system/users." },
        { "get", "/rest/system/users", "REST: Unsupported method for /rest/system/users." },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.method) + " " + r.path);
        // Cleared for each row, so the lines collected below come from this request alone.
        clear_log();
        rest_reply a = request(as(SESSION_ADMIN), r.method, r.path, "{}");
        EXPECT_EQ(a.status, 404);
        EXPECT_EQ(a.reason, "Not Found");
        EXPECT_EQ(a.body, "");
        std::vector<std::string> lines;
        for (const auto& [line, detail] : logged("REST: Unsupported"))
            lines.push_back(line);
        // The whole list is compared, so a second log line fails the test just as a missing one
        // does.
        EXPECT_EQ(lines, std::vector<std::string>{ r.line });
    }
    // An unserved method on the test mail must not have sent anything either.
    EXPECT_TRUE(services().calls.empty());
}

// --- access lists -------------------------------------------------------------

TEST_F(SystemAdmin, AccessPostStoresOnlyValidPrefixes)
{
    // The rows add up: each valid one stays in the lists and the checks after the loop rely on
    // them. Refused bodies fail at different points: "10.1.2" and "pbx.example" are no numeric
    // address, " 8" and "8x" are not all digits, while 33 and 129 are proper numbers beyond the 32
    // or 128 bits of their family.
    static const struct {
        const char* body;
        const char* adr; // the stored row, "" for none
        const char* mask;
    } rows[] = {
        { "{\"ip\":\"10.1.2.3\",\"netmask\":\"24\",\"type\":\"true\"}", "10.1.2.3", "24" },
        { "{\"ip\":\"10.9.0.0\",\"netmask\":\"0\",\"type\":\"true\"}", "10.9.0.0", "0" },
        { "{\"ip\":\"[2001:db8::1]\",\"netmask\":\"128\",\"type\":\"false\"}", "[2001:db8::1]", "128" },
        { "{\"ip\":\"2001:DB8::2\",\"netmask\":\"64\"}", "[2001:db8::2]", "64" },
        { "{\"ip\":\"203.0.113.9\",\"netmask\":\"31\"}", "203.0.113.9", "31" }, // kept, no effect
        // A JSON number never becomes length 0, which would cover everyone.
        { "{\"ip\":\"10.1.2.3\",\"netmask\":24,\"type\":\"false\"}", "", "" },
        { "{\"ip\":\"10.1.2.3\",\"netmask\":\"\",\"type\":\"false\"}", "", "" },
        { "{\"ip\":\"10.1.2.3\",\"type\":\"false\"}", "", "" },
        { "{\"ip\":\"10.1.2.3\",\"netmask\":\"-1\"}", "", "" },
        { "{\"ip\":\"10.1.2.3\",\"netmask\":\" 8\"}", "", "" },
        { "{\"ip\":\"10.1.2.3\",\"netmask\":\"8x\"}", "", "" },
        { "{\"ip\":\"10.1.2.3\",\"netmask\":\"33\"}", "", "" },
        { "{\"ip\":\"2001:db8::1\",\"netmask\":\"129\"}", "", "" },
        { "{\"ip\":\"pbx.example\",\"netmask\":\"32\"}", "", "" },
        { "{\"ip\":\"\",\"netmask\":\"0\"}", "", "" },
        { "{\"ip\":\"10.1.2\",\"netmask\":\"8\"}", "", "" },
        { "[1,2]", "", "" },
        { "not json", "", "" },
    };
    connection& c = as(SESSION_ADMIN);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        int before = row_count(accesslist);
        rest_reply a = request(c, "POST", "/rest/system/access", r.body);
        // A refused body gets the same 200 and "true" as a stored one, so the difference has to be
        // read from the table.
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, "true");
        int row = find_row2(accesslist, accesslist_adr.name, str_from_cstr(r.adr), accesslist_mask.name,
                            str_from_cstr(r.mask));
        // An empty adr marks a body that must leave no row; the lookup above does not matter then.
        if (*r.adr == '\0') {
            EXPECT_EQ(row_count(accesslist), before);
        } else {
            EXPECT_EQ(row_count(accesslist), before + 1);
            EXPECT_NE(row, 0);
        }
    }
    // Loopback is still let in: no stray length-0 block came in.
    EXPECT_TRUE(acl_permits(peer("127.0.0.1", 5060), ACL_TRANSPORT_UDP));
    EXPECT_EQ(acl_match(peer("10.1.2.200"), ACL_TRANSPORT_MANUAL), 1);
    EXPECT_EQ(acl_match(peer("2001:db8::1"), ACL_TRANSPORT_MANUAL), -1);
    // The /31 block has no effect: the /0 allow of 10.9.0.0 decides.
    EXPECT_EQ(acl_match(peer("203.0.113.8"), ACL_TRANSPORT_MANUAL), 1);
}

// Follows one prefix through storing, listing, changing and deleting, then does the same for an
// IPv6 prefix.
TEST_F(SystemAdmin, AccessEntriesShowUpdateAndGoAway)
{
    connection& c = as(SESSION_ADMIN);
    request(c, "POST", "/rest/system/access",
            "{\"ip\":\"10.1.2.3\",\"netmask\":\"24\",\"type\":\"true\",\"comment\":\"office\"}");
    int row = find_row(accesslist, accesslist_adr.name, S("10.1.2.3"));
    ASSERT_NE(row, 0);
    std::string want = "{\"adr\":\"10.1.2.0\",\"mask\":24,\"type\":\"manual\",\"comment\":\"office\",\"enabled\":true,"
                       "\"id\":" + std::to_string(row) + "}";
    EXPECT_NE(request(c, "GET", "/rest/system/access").body.find(want), std::string::npos);

    // The literal true is not the text "true": the same prefix is now blocked,
    // in the same row.
    request(c, "POST", "/rest/system/access", "{\"ip\":\"10.1.2.3\",\"netmask\":\"24\",\"type\":true}");
    // Address and mask together find the old row, so posting the prefix again changes it and adds
    // none. The body has no comment this time, which empties the stored one.
    EXPECT_EQ(row_count(accesslist), 1);
    EXPECT_EQ(to_std(get(accesslist, row, accesslist_type)), "false");
    EXPECT_EQ(to_std(get(accesslist, row, accesslist_comment)), "");
    EXPECT_EQ(acl_match(peer("10.1.2.77"), ACL_TRANSPORT_MANUAL), -1);

    // Deleting by id frees the prefix; again changes nothing.
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        // In the second round the row is gone and remove_manual returns early, yet the answer is
        // still true.
        rest_reply a = request(c, "DELETE", "/rest/system/access", "", "id=" + std::to_string(row));
        EXPECT_EQ(a.body, "true");
        EXPECT_FALSE(row_exists(accesslist, row));
        // No entry is left for the address: it is neither allowed nor blocked by the manual list.
        EXPECT_EQ(acl_match(peer("10.1.2.77"), ACL_TRANSPORT_MANUAL), 0);
    }
    EXPECT_EQ(request(c, "DELETE", "/rest/system/access", "", "id=999").body, "true");

    // An IPv6 row keeps its address in brackets; its delete still finds the prefix.
    request(c, "POST", "/rest/system/access", "{\"ip\":\"2001:db8:5::\",\"netmask\":\"64\",\"type\":\"false\"}");
    // Searched with the brackets that format_ip_address puts around an IPv6 address.
    int v6 = find_row(accesslist, accesslist_adr.name, S("[2001:db8:5::]"));
    ASSERT_NE(v6, 0);
    EXPECT_EQ(acl_match(peer("2001:db8:5::9"), ACL_TRANSPORT_MANUAL), -1);
    request(c, "DELETE", "/rest/system/access", "", "id=" + std::to_string(v6));
    // Deleting takes the address out of the row's text, so the brackets must come off again before
    // the running list is searched.
    EXPECT_EQ(acl_match(peer("2001:db8:5::9"), ACL_TRANSPORT_MANUAL), 0);
    EXPECT_EQ(row_count(accesslist), 0);
}

// Deletes an entry that exists in the running lists only, so there is no row id to name it by.
TEST_F(SystemAdmin, AccessDeleteOfAnAutomaticEntryNamesItsTransport)
{
    connection& c = as(SESSION_ADMIN);
    static const struct {
        const char* type;
        // The order matters: "udp" frees the address and has to come last, or the earlier rows
        // would have nothing left to keep.
        bool freed;
    } rows[] = { { "tcp", false }, { "nosuch", false }, { "", false }, { "udp", true } };
    // Entered straight into the running list, as a blocked UDP peer.
    acl_add_address(peer("192.0.2.7", 5060), 48, false, ACL_TRANSPORT_UDP, 0, S("flood"));
    EXPECT_FALSE(acl_permits(peer("192.0.2.7", 5060), ACL_TRANSPORT_UDP));
    std::string listed = request(c, "GET", "/rest/system/access").body;
    EXPECT_NE(listed.find("\"adr\":\"192.0.2.7\",\"port\":5060,\"mask\":48,\"type\":\"udp\""), std::string::npos)
        << listed;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.type);
        // Address, port and mask stay as listed and only the type varies. "tcp" searches a list
        // without the entry; "nosuch" and the empty text match no transport at all. The answer is
        // true each time.
        rest_reply a = request(c, "DELETE", "/rest/system/access", "",
                               std::string("adr=192.0.2.7&port=5060&mask=48&type=") + r.type);
        EXPECT_EQ(a.body, "true");
        EXPECT_EQ(acl_permits(peer("192.0.2.7", 5060), ACL_TRANSPORT_UDP), r.freed);
    }
    // The other form of the listing, chosen by this type; only its status is checked.
    EXPECT_EQ(request(c, "GET", "/rest/system/access", "", "type=ipadr").status, 200);
}

// --- certificates -----------------------------------------------------------------

TEST_F(SystemAdmin, CertificatesUploadListDownloadAndDelete)
{
    const test_pems& p = pems();
    if (!p.made)
        GTEST_SKIP() << "openssl is not installed";
    // The subject is the row's key text: with an OU it is the OU, "#" and the CN, otherwise the CN
    // alone. The listing shows just the CN, so the first row has two different texts.
    static const struct {
        const char* type;
        // A pointer to a member, because the static table cannot hold the keys themselves: they
        // exist only after pems() has run.
        const pem_pair test_pems::*pair;
        const char* subject;   // the row's name text
        const char* cn;        // listed subject
        const char* issuer;
    } rows[] = {
        { "server", &test_pems::rsa, "Voice#rsa.example.com", "rsa.example.com", "rsa.example.com" },
        { "server", &test_pems::ec, "ec.example.com", "ec.example.com", "ec.example.com" },
        { "client", &test_pems::chain, "leaf.example.com", "leaf.example.com", "Test CA" },
    };
    connection& c = as(SESSION_ADMIN);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.subject);
        const pem_pair& pair = p.*(r.pair);
        rest_reply a = upload(r.type, pair);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, "{}");
        // Subject and type together identify a row, as the later uploads of the same subject show.
        int row = find_row2(certificates, certificates_subject.name, str_from_cstr(r.subject),
                            certificates_type.name, str_from_cstr(r.type));
        ASSERT_NE(row, 0);
        // The upload must reach the running store as well as the table.
        EXPECT_TRUE(certificate_exists(str_from_cstr(r.type), str_from_cstr(r.subject)));
        EXPECT_EQ(to_std(get(certificates, row, certificates_private)), pair.key);

        // The expected end date comes from openssl, not from the code under test. For the chain it
        // is the leaf's date, and the issuer is the CA's name.
        std::string item = "{\"id\":" + std::to_string(row) + ",\"issuer\":\"" + r.issuer + "\",\"subject\":\"" +
                           r.cn + "\",\"until\":" + std::to_string(openssl_until(pair.cert)) + "}";
        // With both keys the type decides; the id is ignored.
        std::string listed = request(c, "GET", "/rest/system/certs", "", std::string("id=999&type=") + r.type).body;
        EXPECT_NE(listed.find(item), std::string::npos) << listed;

        // With an id alone the certificate itself is sent, byte for byte as uploaded; for the
        // chain that includes the CA.
        rest_reply d = request(c, "GET", "/rest/system/certs", "", "id=" + std::to_string(row));
        EXPECT_EQ(d.status, 200);
        EXPECT_EQ(d.header("Content-Type"), "application/x-x509-ca-cert");
        EXPECT_EQ(d.body, pair.cert);
    }
    json_value server = parse(request(c, "GET", "/rest/system/certs", "", "type=server").body);
    EXPECT_EQ(json_array_size(server), 2u);
    // A type without rows gives an empty list and not an error.
    EXPECT_EQ(request(c, "GET", "/rest/system/certs", "", "type=nosuch").body, "[]");
    // Without id and type the list holds both server certificates and the client one.
    json_value all = parse(request(c, "GET", "/rest/system/certs").body);
    ASSERT_EQ(json_array_size(all), 3u);
    for (uint32_t i = 0; i < 3; i++)
        EXPECT_EQ(to_std(json_get_string(json_array_at(all, i), S("cert"))), "certificate.cert");

    // Again for the same subject and type: one row; another type: a second.
    upload("server", p.rsa);
    // The first upload replaces the row of the same subject and type, so three rows stay; the
    // second differs in its type and makes the fourth.
    EXPECT_EQ(row_count(certificates), 3);
    upload("client", p.rsa);
    EXPECT_EQ(row_count(certificates), 4);

    int row = find_row2(certificates, certificates_subject.name, S("Voice#rsa.example.com"), certificates_type.name,
                        S("client"));
    rest_reply gone = request(c, "DELETE", "/rest/system/certs", "", "id=" + std::to_string(row));
    // The body is a JSON string, so its quotation marks belong to it.
    EXPECT_EQ(gone.body, "\"ok\"");
    EXPECT_FALSE(row_exists(certificates, row));
    EXPECT_FALSE(certificate_exists(S("client"), S("Voice#rsa.example.com")));
    // The server row has the same subject and must survive: deleting goes by subject and type in
    // the running store too.
    EXPECT_TRUE(certificate_exists(S("server"), S("Voice#rsa.example.com")));
    // An empty, missing, unknown or non-numeric id names no row and must not delete one.
    for (const char* query : { "id=" , "", "id=999", "id=x" }) {
        SCOPED_TRACE(query);
        EXPECT_EQ(request(c, "DELETE", "/rest/system/certs", "", query).status, 404);
    }
    EXPECT_EQ(request(c, "GET", "/rest/system/certs", "", "id=999").status, 404);
    EXPECT_EQ(row_count(certificates), 3);
}

// Sends uploads that cannot be used and checks both the table and the running store after each
// one.
TEST_F(SystemAdmin, CertificateUploadsThatDoNotReadChangeNothing)
{
    const test_pems& p = pems();
    if (!p.made)
        GTEST_SKIP() << "openssl is not installed";
    static const struct {
        const char* body;
        // An empty line means that the log is not checked for this body.
        const char* line; // a log line that says why, or ""
    } rows[] = {
        { "mismatch", "Private and public key don't match" },
        { "{\"type\":\"server\",\"private\":\"x\",\"public\":\"y\"}", "" },
        { "{\"type\":\"server\"}", "" },
        { "{\"type\":\"server\",\"public\":1}", "" },
        { "not json", "" },
        { "", "" },
    };
    connection& c = as(SESSION_ADMIN);
    // Taken before the loop and compared after each upload, since the store may hold entries that
    // other tests left.
    int store_size = certificate_store_size();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        clear_log();
        std::string body = r.body;
        // "mismatch" is only a marker: the keys are made at run time, so the real body is put
        // together here.
        if (body == "mismatch")
            body = "{\"type\":\"server\",\"private\":\"" + json_text(p.other.key) + "\",\"public\":\"" +
                   json_text(p.other.cert) + "\"}";
        rest_reply a = request(c, "POST", "/rest/system/certs", body);
        EXPECT_EQ(a.status, 404);
        EXPECT_EQ(row_count(certificates), 0);
        EXPECT_EQ(certificate_store_size(), store_size);
        if (*r.line != '\0') {
            EXPECT_EQ(logged(r.line).size(), 1u);
        }
    }
}

TEST_F(SystemAdmin, CertificateKeysNeverReachTheLog)
{
    const test_pems& p = pems();
    if (!p.made)
        GTEST_SKIP() << "openssl is not installed";
    // The check is worth something only if the log takes in all it can, so this comes before the
    // uploads.
    log_capture_all();
    upload("server", p.rsa);
    // A pair that does not match takes the failing path, which writes a log line of its own.
    upload("server", p.other);
    request(as(SESSION_ADMIN), "GET", "/rest/system/certs");
    // A line of the key's Base64 body, as a log line or an attachment would carry it.
    std::string key_line = p.rsa.key.substr(p.rsa.key.find('\n') + 1, 40);
    // The key arrives inside JSON, so a logged request body would hold it in escaped form. Both
    // forms are searched for.
    std::string escaped = json_text(key_line);
    int lines = 0;
    // The list is walked node by node, so the lock is held until the walk is over.
    mutex_lock(log_mutex, "key_lines", 1);
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next, lines++) {
        std::string all = to_std(n->entry.text) + to_std(n->entry.attachment);
        EXPECT_EQ(all.find(key_line), std::string::npos) << all;
        EXPECT_EQ(all.find(escaped), std::string::npos) << all;
    }
    mutex_unlock(log_mutex, "key_lines", 2);
    // With an empty log the loop would check nothing and still succeed.
    EXPECT_GT(lines, 0);
}

TEST_F(SystemAdmin, ReloadAnswersEmptyAndKeepsTheRows)
{
    const test_pems& p = pems();
    if (!p.made)
        GTEST_SKIP() << "openssl is not installed";
    // The loader reaches the table through the store's entries, as at start.
    store_install();
    connection& c = as(SESSION_ADMIN);
    // The first reload runs without any row and must answer just like one that has something to
    // load.
    rest_reply a = request(c, "POST", "/rest/system/certs", "{\"type\":\"reload\"}");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "{}");
    upload("client", p.chain);
    // A "client" row dropped from the running store comes back on reload.
    delete_certificate(S("client"), S("leaf.example.com"));
    EXPECT_EQ(request(c, "POST", "/rest/system/certs", "{\"type\":\"reload\"}").body, "{}");
    EXPECT_TRUE(certificate_exists(S("client"), S("leaf.example.com")));
}

TEST_F(SystemAdmin, ReloadPutsTheInstallationsDefaultBackUnlessARowReplacesIt)
{
    const test_pems& p = pems();
    if (!p.made)
        GTEST_SKIP() << "openssl is not installed";
    store_install();
    // This installation's own default pair, as the install script leaves it.
    web_test::put_file("tls/default.pem", p.chain.cert);
    web_test::put_file("tls/default.key", p.chain.key);
    init_certificate_store();
    // The rest of the test compares against this state, so it stops here if the default pair was
    // not picked up.
    ASSERT_TRUE(default_certificate_in_use());
    connection& c = as(SESSION_ADMIN);
    static const str reload = S("{\"type\":\"reload\"}");

    // Replaced in the running store only (no row): the reload undoes it.
    ASSERT_FALSE(add_certificate(S("default"), S("rsa"), from_std(p.rsa.cert), from_std(p.rsa.key)).chain.empty());
    EXPECT_FALSE(default_certificate_in_use());
    EXPECT_EQ(request(c, "POST", "/rest/system/certs", to_std(reload)).body, "{}");
    EXPECT_TRUE(default_certificate_in_use());

    // An uploaded "default" row is the administrator's choice and stays.
    upload("default", p.rsa);
    EXPECT_FALSE(default_certificate_in_use());
    request(c, "POST", "/rest/system/certs", to_std(reload));
    EXPECT_FALSE(default_certificate_in_use());
    int row = find_row(certificates, certificates_type.name, S("default"));
    EXPECT_EQ(request(c, "DELETE", "/rest/system/certs", "", "id=" + std::to_string(row)).body, "\"ok\"");
    // With the row gone the installation's own pair takes over at once, without another reload.
    EXPECT_TRUE(default_certificate_in_use());

    // Later tests start without defaults again.
    std::filesystem::remove_all("tls");
    init_certificate_store();
}

// --- status, numbers, test mail ----------------------------------------------------

TEST_F(SystemAdmin, StatusHasItsMembersInOrderWithTheirKinds)
{
    // Three different values, so that a mix-up of the counters shows in the checks below.
    answered_calls = 3;
    unanswered_calls = 2;
    talk_seconds = 75;
    std::string body = request(as(SESSION_ADMIN), "GET", "/rest/system/status").body;
    json_value v = parse(body);
    // Stops here with the body as message, because the member checks below need an object.
    ASSERT_EQ(v.kind, JSON_OBJECT) << body;
    // The members in the order in which they are written. Together with the size check of 28 this
    // also rules out additional names.
    static const struct {
        const char* name;
        int kind;
    } members[] = {
        { "version", JSON_STRING },       { "build_date", JSON_STRING },    { "cwd", JSON_STRING },
        { "mac", JSON_STRING },           { "dns_servers", JSON_ARRAY },    { "pbx_server_ip", JSON_ARRAY },
        { "obj_cdrs", JSON_NUMBER },      { "trunk_cdrs", JSON_NUMBER },    { "ext_cdr", JSON_NUMBER },
        { "ivr_cdr", JSON_NUMBER },       { "total_calls", JSON_NUMBER },   { "total_attempts", JSON_NUMBER },
        { "total_duration", JSON_NUMBER }, { "current_calls", JSON_NUMBER }, { "current_legs", JSON_NUMBER },
        { "sip_transmit", JSON_NUMBER },  { "sip_receive", JSON_NUMBER },   { "email_sent", JSON_NUMBER },
        { "email_rejected", JSON_NUMBER }, { "email_alert", JSON_NUMBER },  { "fsstat", JSON_STRING },
        { "http_client", JSON_STRING },   { "uptime", JSON_NUMBER },        { "memstat", JSON_STRING },
        { "http_sessions", JSON_NUMBER }, { "http_requests", JSON_NUMBER }, { "domains", JSON_NUMBER },
        { "users", JSON_NUMBER },
    };
    ASSERT_EQ(json_object_size(v), 28u);
    // The parsed object is keyed by name: the order shows in the text.
    size_t at = 0;
    for (const auto& m : members) {
        SCOPED_TRACE(m.name);
        // The search starts at the previous member, so a name written too early is not found. When
        // one is missing, the position stays where it is and the following members are still
        // checked properly.
        size_t next = body.find(std::string("\"") + m.name + "\":", at);
        EXPECT_NE(next, std::string::npos) << body;
        at = next == std::string::npos ? at : next;
        // Stands in for a member that is not there, so that the comparison of kinds fails and no
        // null pointer is read.
        static const json_value none;
        const json_value* value = &none;
        const json_member* all = json_object_members(v);
        for (uint32_t i = 0; i < json_object_size(v); i++)
            if (to_std(json_member_name(all[i])) == m.name)
                value = &all[i].value;
        EXPECT_EQ(value->kind, m.kind);
    }
    // The answered calls appear as total_calls, the unanswered ones as total_attempts and the talk
    // time as total_duration.
    EXPECT_EQ(json_get_long(v, S("total_calls")), 3);
    EXPECT_EQ(json_get_long(v, S("total_attempts")), 2);
    EXPECT_EQ(json_get_long(v, S("total_duration")), 75);
    EXPECT_EQ(json_get_long(v, S("email_alert")), 0);
    // The fixture's own domain is the only one.
    EXPECT_EQ(json_get_long(v, S("domains")), 1);
    // Unsigned 64-bit counters are written whole.
    EXPECT_NE(body.find("\"sip_transmit\":12345678901,"), std::string::npos);
    EXPECT_EQ(json_get_long(v, S("sip_receive")), 42);
    std::string fs = to_std(json_get_string(v, S("fsstat")));
    ASSERT_FALSE(fs.empty());
    EXPECT_EQ(fs.back(), '%');
    // The first character that is not a digit is the last one, so the text is digits and a closing
    // percent sign.
    EXPECT_EQ(fs.find_first_not_of("0123456789"), fs.size() - 1);
    std::string mem = to_std(json_get_string(v, S("memstat")));
    // Digits throughout, with no unit behind them.
    EXPECT_EQ(mem.find_first_not_of("0123456789"), std::string::npos) << mem;
    EXPECT_NE(to_std(json_get_string(v, S("build_date"))).find(' '), std::string::npos);
}

// The names sit on both sides of the limit: "+12" is short but starts with a plus, "123456" has
// six characters and is listed, "12345" has five and is not. "alice.smith" shows that length
// counts and not digits.
TEST_F(SystemAdmin, NumbersAreLongOrInternationalAliases)
{
    int other = add_domain("other.example");
    static const struct {
        const char* name;
        int which; // 0: the test domain, 1: the other
        bool listed;
    } rows[] = {
        { "+12", 0, true }, { "123456", 1, true }, { "12345", 0, false }, { "alice", 0, false },
        { "alice.smith", 1, true }, { "", 0, false },
    };
    // Built in the order in which the rows are created; the final comparison covers the whole
    // body, so order and commas count.
    std::string want;
    for (const auto& r : rows) {
        int row = create_row(user_alias, false);
        set(user_alias, row, user_alias_name, str_from_cstr(r.name), false, false);
        set(user_alias, row, user_alias_domain, str_from_int(r.which == 0 ? domain : other), false, false);
        set(user_alias, row, user_alias_display, str_from_cstr("Desk \"A\""), false, false);
        set(user_alias, row, user_alias_text, str_from_cstr("CNAM"), false, false);
        // The separator goes in front of each entry but the first. The quotation marks in the
        // display name have to come back escaped.
        if (r.listed)
            want += std::string(want.empty() ? "" : ",") + "{\"domain\":\"" +
                    (r.which == 0 ? "pbx.example" : "other.example") + "\",\"number\":\"" + r.name +
                    "\",\"display\":\"Desk \\\"A\\\"\",\"cnam\":\"CNAM\"}";
    }
    EXPECT_EQ(request(as(SESSION_ADMIN), "GET", "/rest/system/numbers").body, "[" + want + "]");
}

TEST_F(SystemAdmin, TestMailGoesToThePerformanceList)
{
    // Two recipients in one setting; the mail hook gets the text as it stands, not one call per
    // address.
    ctrl_write_setting(SETTING_EMAIL_LIST_PERFORMANCE, S("ops@example.com;noc@example.com"));
    connection& c = as(SESSION_ADMIN);
    EXPECT_EQ(request(c, "GET", "/rest/system/testemail").body, "[{\"name\":\"mail.example\"}]");
    // Type "performance" goes to the script hook and ignores subject and body; a missing type or
    // "plain" sends an ordinary mail. In the last row the subject is a number and the body is
    // missing, so both arrive empty and leave just the three bars.
    static const struct {
        const char* body;
        const char* call;
    } rows[] = {
        { "{\"type\":\"performance\",\"subject\":\"s\",\"body\":\"b\"}", "js_performance_email" },
        { "{\"subject\":\"Test\",\"body\":\"Hello\"}", "send_plain_email ops@example.com;noc@example.com|Test|Hello|" },
        { "{\"type\":\"plain\",\"subject\":7}", "send_plain_email ops@example.com;noc@example.com|||" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        // Emptied for each row, so that the comparison below sees exactly one call.
        services().calls.clear();
        rest_reply a = request(c, "POST", "/rest/system/testemail", r.body);
        EXPECT_EQ(a.body, "true");
        EXPECT_EQ(services().calls, std::vector<std::string>{ r.call });
    }
    // Without the mail and script hooks: an empty queue list, nothing sent.
    web_service_hooks.smtp_status_json = nullptr;
    web_service_hooks.send_plain_email = nullptr;
    EXPECT_EQ(request(c, "GET", "/rest/system/testemail").body, "[]");
    // The empty object has no type and takes the path of the ordinary mail, whose hook is now
    // null; the answer is still true.
    EXPECT_EQ(request(c, "POST", "/rest/system/testemail", "{}").body, "true");
}

// --- overview ---------------------------------------------------------------------

TEST_F(SystemAdmin, DomainInfoCountsRegistrationsAndCaptures)
{
    // Per domain: extensions, how many registered, extra registrations of
    // the first registered one, and the expected percentage.
    static const struct {
        const char* name;
        int extensions;
        int registered;
        // The registered share in whole percent, rounded to the nearest: 1 of 3 gives 33, 2 of 3
        // gives 67, and 1 of 8 is 12.5 and gives 13. Without extensions there is no share and the
        // value is -1.
        int percent;
    } rows[] = {
        { "third.example", 3, 1, 33 }, { "twothirds.example", 3, 2, 67 }, { "half.example", 2, 1, 50 },
        { "eighth.example", 8, 1, 13 }, { "none.example", 0, 0, -1 },
    };
    // Adds one registration row for an account. An empty event is a device's registration; a named
    // event is a subscription.
    auto registration = [](int account, const char* event) {
        int r = create_row(registrations, false);
        set(registrations, r, registrations_fuser, str_from_int(account), false, false);
        set(registrations, r, registrations_event, str_from_cstr(event), false, false);
    };
    // The new domains' ids by row number, so that the checks can pair each table row with its
    // object.
    std::vector<int> ids;
    for (const auto& r : rows) {
        int d = add_domain(r.name);
        ids.push_back(d);
        for (int i = 0; i < r.extensions; i++) {
            int a = account(("ext" + std::to_string(i)).c_str(), "extensions", d);
            // The first accounts of each domain get a registration, as many as the row asks for.
            if (i < r.registered)
                registration(a, "");
            registration(a, "message-summary"); // subscriptions count nowhere
        }
    }
    // The first domain: its registered extension has three devices, and a
    // hunt group registers too; the last one has only a hunt group.
    int first_ext = find_row2(users, users_domain.name, str_from_int(ids[0]), users_type.name, S("extensions"));
    // More devices on an extension that is registered already: they raise regs but not the
    // percentage, which counts extensions and stays at 33.
    registration(first_ext, "");
    registration(first_ext, "");
    registration(account("hunt", "hunts", ids[0]), "");
    registration(account("hunt", "hunts", ids[4]), "");
    // Captures: an extension of the second domain, a trunk of the third.
    int second_ext = find_row2(users, users_domain.name, str_from_int(ids[1]), users_type.name, S("extensions"));
    set(extensions, to_int(get(users, second_ext, users_id)), extensions_pcap, S("true"), false, false);
    // A capture switched on for a trunk has to mark its domain just as one on an extension does.
    int trunk = create_row(trunks, false);
    set(trunks, trunk, trunks_domain, str_from_int(ids[2]), false, false);
    set(trunks, trunk, trunks_pcap, S("true"), false, false);
    set(domains, ids[3], domains_visible, S("false"), false, false);
    set(domains, ids[3], domains_country_code, S("49"), false, false);

    for (int level : { SESSION_ADMIN, SESSION_ADMINISTRATOR }) {
        SCOPED_TRACE(level);
        json_value all = parse(request(as(level), "GET", "/rest/system/domaininfo").body);
        // The five domains from the table and the fixture's own, which comes first; that is why
        // the index below is i + 1.
        ASSERT_EQ(json_array_size(all), 6u);
        for (size_t i = 0; i < 5; i++) {
            SCOPED_TRACE(rows[i].name);
            const json_value& d = json_array_at(all, static_cast<uint32_t>(i + 1));
            EXPECT_EQ(json_get_int(d, S("id")), ids[i]);
            EXPECT_EQ(to_std(json_get_string(d, S("name"))), rows[i].name);
            EXPECT_EQ(json_get_int(d, S("registrations")), rows[i].percent);
            EXPECT_EQ(json_get_int(d, S("extensions")), rows[i].extensions);
            // The hunt groups of the first and last domain count as accounts but not as
            // extensions.
            int hunts = (i == 0 || i == 4) ? 1 : 0;
            EXPECT_EQ(json_get_int(d, S("accounts")), rows[i].extensions + hunts);
            // For the first domain 1 + 3 = 4: the registration from the loop, two more devices and
            // the hunt group. The last domain has 1 from its hunt group, although its percentage
            // is -1.
            EXPECT_EQ(json_get_int(d, S("regs")), rows[i].registered + (i == 0 ? 3 : 0) + (i == 4 ? 1 : 0));
            EXPECT_EQ(json_get_bool(d, S("pcap")), i == 1 || i == 2);
            // The fourth domain was set to invisible. SESSION_ADMIN sees it as such, while
            // SESSION_ADMINISTRATOR gets true for each domain.
            EXPECT_EQ(json_get_bool(d, S("visible")), i != 3 || level == SESSION_ADMINISTRATOR);
            EXPECT_EQ(json_array_size(json_get_array(d, S("alias"))), 1u);
        }
    }
    std::string body = request(as(SESSION_ADMIN), "GET", "/rest/system/domaininfo").body;
    // rfind from position 0 asks whether the body starts with this text. It fixes the order of the
    // members and the plain numbers, which the parsed object cannot show.
    EXPECT_EQ(body.rfind("[{\"id\":" + std::to_string(domain) +
                             ",\"name\":\"pbx.example\",\"alias\":[\"pbx.example\",\"localhost\"],\"country\":\"\","
                             "\"extensions\":0,\"accounts\":0,\"visible\":true,\"pcap\":false,"
                             "\"registrations\":-1,\"regs\":0},",
                         0),
              0u)
        << body;
}

// Two accounts of different types in different domains must come back in one list, in the order of
// their creation.
TEST_F(SystemAdmin, UsersListEveryAccountWithTextIds)
{
    int other = add_domain("other.example");
    int a = account("100");
    int b = account("hunt", "hunts", other);
    std::string body = request(as(SESSION_ADMIN), "GET", "/rest/system/users").body;
    json_value all = parse(body);
    ASSERT_EQ(json_array_size(all), 2u) << body;
    static const struct {
        int which;
        const char* type;
    } rows[] = { { 0, "extensions" }, { 1, "hunts" } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.type);
        const json_value& u = json_array_at(all, static_cast<uint32_t>(r.which));
        int id = r.which == 0 ? a : b;
        // Read as a string, since this list writes its ids as text, unlike the numbers of the
        // domain overview.
        EXPECT_EQ(to_std(json_get_string(u, S("id"))), std::to_string(id));
        EXPECT_EQ(to_std(json_get_string(u, S("dom"))), std::to_string(r.which == 0 ? domain : other));
        EXPECT_EQ(to_std(json_get_string(u, S("usertype"))), r.type);
        EXPECT_EQ(to_std(json_get_string(u, S("name"))), to_std(account_name(id)));
    }
    // The quotation mark after the colon is the point: the id has to be text in the raw body as
    // well.
    EXPECT_EQ(request(as(SESSION_ADMIN), "GET", "/rest/system/users").body.rfind("[{\"id\":\"", 0), 0u);
}

} // namespace

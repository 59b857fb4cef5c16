// Plug-and-play matching, credentials, device accounts and windows, in
// process on fresh tables: tables of names, patterns and MAC texts, and
// the requests whose answers a phone (or someone who only knows its MAC)
// would see.
#include "provisioning/plug_and_play.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "calls/provisioning_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/ip_address.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "net/access_list.h"
#include "provisioning/pnp_test_util.h"
#include "runtime/clock.h"
#include "runtime/log_test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// Each row is one name and pattern with the expected verdict. The misses cover a non-hex letter
// under "#", a name longer than its pattern and one shorter.
TEST(PnpNames, PatternMatchCapturesAndNeedsTheWholeName)
{
    static const struct {
        const char* name;
        const char* pattern;
        bool match;
        const char* capture;
    } rows[] = {
        { "PHONE3A0.HTM", "phone###.htm", true, "" },
        { "phone3G0.htm", "phone###.htm", false, "" },
        { "phone320.html", "phone###.htm", false, "" },
        { "cfg000413aabbcc.xml", "cfg????????????.xml", true, "000413aabbcc" },
        { "CFG.XML", "cfg.xml", true, "" },
        { "cfg.xm", "cfg.xml", false, "" },
        { "", "", true, "" },
        // Only a-z fold: other bytes must be equal.
        { "\xc4.cfg", "\xe4.cfg", false, "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " ~ " + r.pattern);
        // Starts with old text, so a match that captures nothing also proves that capture was
        // cleared.
        str capture = S("old");
        bool got = pnp_pattern_match(S(r.name), S(r.pattern), capture);
        EXPECT_EQ(got, r.match);
        // On a miss capture may hold a partial text, so it is compared only after a match.
        if (got) {
            EXPECT_EQ(to_std(capture), r.capture);
        }
    }
}

// Checks the path cut by slash count first, then both MAC readers, which treat surplus digits
// differently.
TEST(PnpNames, PathTailAndMacTexts)
{
    EXPECT_EQ(to_std(pnp_path_tail(S("/prov/a/b/cfg.xml"), S("cfg.xml"))), "cfg.xml");
    EXPECT_EQ(to_std(pnp_path_tail(S("/prov/a/b/cfg.xml"), S("b/cfg.xml"))), "b/cfg.xml");
    // The pattern has more slashes than the path, so the whole path comes back.
    EXPECT_EQ(to_std(pnp_path_tail(S("cfg.xml"), S("a/b/c"))), "cfg.xml");
    EXPECT_EQ(to_std(pnp_path_tail(S("/cfg.xml"), S("x"))), "cfg.xml");

    // Without a separator "00-04-13-aa-bb-cc" is six runs of two digits and gives nothing.
    // "000413aabbccd" has 13 digits, and "0004f2:aa:bb:cc:dd:ee" has 16 once ":" is skipped, so
    // neither is cut down to a MAC. Of two good runs the first wins, and a short run such as "ab"
    // is passed over.
    static const struct {
        const char* text;
        char separator;
        const char* mac;
    } rows[] = {
        { "Phone/1.0 00-04-13-aa-bb-cc", '-', "000413AABBCC" },
        { "Phone/1.0 00-04-13-aa-bb-cc", 0, "" },
        { "Phone 000413aabbccd", 0, "" },
        { "x 000413aabbcc y 000413000001", 0, "000413AABBCC" },
        { "0004f2:aa:bb:cc:dd:ee", ':', "" },
        { "00:04:f2:aa:bb:cc", ':', "0004F2AABBCC" },
        { "ab 000413AABBCC", 0, "000413AABBCC" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(to_std(extract_mac_address(S(r.text), r.separator)), r.mac);
    }
    EXPECT_EQ(to_std(pnp_mac_at(S("00:04:13:aa:bb:cc.cfg"))), "000413AABBCC");
    // The dot ends the reading after four digits.
    EXPECT_EQ(to_std(pnp_mac_at(S("0004.cfg"))), "");
    // Fourteen digits are fine here, because reading stops at the twelfth.
    EXPECT_EQ(to_std(pnp_mac_at(S("00-04-13-AA-BB-CCDD"))), "000413AABBCC");
    // Goes through all 256 byte values, so a slip at the edge of a range would show.
    for (int ch = 0; ch < 256; ch++) {
        bool hex = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
        EXPECT_EQ(is_hex_digit(ch), hex) << ch;
    }
}

// Gives each test fresh tables, three accounts and three file definitions: one with the MAC in its
// name, one anonymous but refused over "http", and one chosen by user agent that takes URI
// credentials. Tests change shared tables and globals, so SetUp clears them again in case an
// earlier test stopped half-way.
class PlugAndPlay : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        // TearDown leaves the directory in place, so what an earlier test wrote has to go first.
        fs::remove_all("pnp_scratch");
        fs::create_directories("pnp_scratch");
        // Relative paths now land in the scratch directory. TearDown must step back out, or the
        // next test would create its directory inside this one.
        fs::current_path("pnp_scratch");
        build_tables();
        init_setting_defaults();
        acl_clear();
        pnp_model_files.clear();
        domain = create_row(domains, false);
        set(domains, domain, domains_name, S("pbx.example"), true, false);
        // The account named "40" is created before "39", so a result in creation order differs
        // from one sorted by name.
        a = pnp_test_account(domain, "40", "extensions");
        b = pnp_test_account(domain, "39", "extensions");
        // Not an extension; it must never appear among a device's accounts.
        hunt = pnp_test_account(domain, "50", "hunts");
        set_account_setting(a, S("web_pass"), S("secret40"));
        ctrl_write_setting(SETTING_PNP_AFTER, S("30"));

        pnp_file_entry cfg;
        cfg.name = S("cfg.xml");
        // The MAC begins at index 3, right after "cfg".
        cfg.patterns[S("cfg############.xml")] = 3;
        cfg.digest = true;
        add(cfg);
        pnp_file_entry image;
        image.name = S("logo.jpg");
        // -1: the name holds no MAC.
        image.patterns[S("logo.jpg")] = -1;
        image.anonymous = true;
        image.allow_http = false;
        add(image);
        pnp_file_entry agent;
        agent.name = S("agent.cfg");
        agent.patterns[S("agent.cfg")] = -1;
        agent.user_agent = S("^Desk/");
        // Lets the MAC come from the user agent, which the URI credentials below depend on.
        agent.uamac = 1;
        agent.uri_username = S("u");
        agent.uri_password = S("p");
        add(agent);
        log_capture_all();
    }
    void TearDown() override
    {
        acl_clear();
        pnp_model_files.clear();
        std::filesystem::current_path("..");
    }
    // Files the definition under key 0, the list used for a domain without one of its own.
    void add(const pnp_file_entry& e) { pnp_model_files[0].emplace(e.name, e); }
    // Makes a device row; users is a list of account numbers parted by spaces, as
    // pnp_device_accounts splits it.
    int device(const char* mac, const std::string& users)
    {
        int row = create_row(macs, false);
        set(macs, row, macs_adr, S(mac), false, false);
        set(macs, row, macs_domain, str_from_int(domain), false, false);
        set(macs, row, macs_user, from_std(users), true, false);
        return row;
    }
    // Collects what pnp_authenticate hands back through its reference arguments, so a test can
    // check them together.
    struct outcome {
        bool known = false;
        str template_name, mac, capture;
        bool required = false, digest = false;
        pnp_request_parameters parameters;
    };
    // Works on a copy of the parameters; the outcome holds them as changed by the call, with or
    // without "curr_user".
    outcome authenticate(const char* file, const char* transport, const char* agent,
                         pnp_request_parameters parameters = {})
    {
        outcome o;
        o.parameters = parameters;
        o.known = pnp_authenticate(domain, S(file), S(transport), S(agent), o.template_name, o.required, o.mac,
                                   o.capture, o.digest, o.parameters);
        return o;
    }
    // Returns "none" when no account was proven, which no account number can equal.
    std::string curr_user(const outcome& o)
    {
        auto it = o.parameters.find(S("curr_user"));
        return it == o.parameters.end() ? "none" : to_std(it->second);
    }
    // Writes the setting directly, as an administrator would. The text differs from what the code
    // under test last wrote, so the next renewal starts a new cap. Negative seconds would give a
    // window already over.
    void open_window(int account, int64_t seconds)
    {
        set_account_setting(account, S("pnp_open"),
                            u64_to_hex(static_cast<uint64_t>(clock_now_ns() + seconds * 1000000000LL)));
    }
    int domain = 0, a = 0, b = 0, hunt = 0;
};

// Follows a name to its definition, then checks the refusals one by one: unknown name, forbidden
// transport and wrong user agent.
TEST_F(PlugAndPlay, DefinitionTransportAndMac)
{
    outcome o = authenticate("cfg000413aabbcc.xml", "http", "Any/1");
    EXPECT_TRUE(o.known);
    EXPECT_EQ(to_std(o.template_name), "cfg.xml");
    EXPECT_EQ(to_std(o.mac), "000413AABBCC");
    EXPECT_TRUE(o.required);
    EXPECT_TRUE(o.digest);
    // The MAC position counts only when the user agent gave none.
    EXPECT_FALSE(authenticate("nothing.xml", "http", "Any/1").known);
    // The same file is refused over "http" and given over "https", so only the transport can be
    // the cause.
    EXPECT_FALSE(authenticate("logo.jpg", "http", "Any/1").known);
    outcome image = authenticate("logo.jpg", "https", "Any/1");
    EXPECT_TRUE(image.known);
    EXPECT_FALSE(image.required);
    EXPECT_EQ(to_std(image.mac), "");
    // The name fits, but "Other/2" does not match "^Desk/", so no definition is left.
    EXPECT_FALSE(authenticate("agent.cfg", "http", "Other/2 000413aabbcc").known);
    // The MAC has colons in the user agent and the name holds none, so it can only come from the
    // second separator tried.
    outcome agent = authenticate("agent.cfg", "tftp", "Desk/2 00:04:13:aa:bb:cd");
    EXPECT_TRUE(agent.known);
    EXPECT_EQ(to_std(agent.mac), "000413AABBCD");
    // A domain with a list of its own uses only that list.
    pnp_file_entry own;
    own.name = S("own.cfg");
    own.patterns[S("own.cfg")] = -1;
    // Filed under the domain's own number; from here the shared list under key 0 no longer serves
    // this domain, and "logo.jpg" becomes unknown.
    pnp_model_files[domain].emplace(own.name, own);
    EXPECT_TRUE(authenticate("own.cfg", "http", "").known);
    EXPECT_FALSE(authenticate("logo.jpg", "https", "").known);
}

// The rows share one fixture and run in order, so the device made by the accepted URI row is still
// there for the checks after the loop.
TEST_F(PlugAndPlay, CredentialsNameTheAccountOnlyWhenTheyMatch)
{
    // The account named "39" has an empty password, so the rows that offer an empty one must fail.
    set_account_setting(b, S("web_pass"), S(""));
    static const struct {
        const char* name;
        const char* file;
        const char* agent;
        // Request parameters as sent. A value starting with "B:" or "b:" is shorthand for a Basic
        // header and is expanded in the loop.
        std::vector<std::pair<const char*, const char*>> given;
        const char* want; // curr_user, or "none"
    } rows[] = {
        { "Basic", "cfg000413aabbcc.xml", "", { { "authorization", "B:40:secret40" } }, "A" },
        { "Basic, lower-case scheme", "cfg000413aabbcc.xml", "", { { "authorization", "b:40:secret40" } }, "A" },
        { "Basic, wrong password", "cfg000413aabbcc.xml", "", { { "authorization", "B:40:secret4" } }, "none" },
        { "Basic, password with a colon", "cfg000413aabbcc.xml", "", { { "authorization", "B:40:secret40:" } }, "none" },
        { "Basic, empty stored password", "cfg000413aabbcc.xml", "", { { "authorization", "B:39:" } }, "none" },
        { "a given curr_user is dropped", "cfg000413aabbcc.xml", "", { { "curr_user", "7" } }, "none" },
        { "URI parameters", "agent.cfg", "Desk/1 000413aabbce", { { "u", "40" }, { "p", "secret40" } }, "A" },
        { "URI parameters, empty stored password", "agent.cfg", "Desk/1 000413aabbce", { { "u", "39" }, { "p", "" } },
          "none" },
        { "URI entry ignores Basic", "agent.cfg", "Desk/1 000413aabbce", { { "authorization", "B:40:secret40" } },
          "none" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        pnp_request_parameters given;
        for (const auto& [key, value] : r.given) {
            std::string v = value;
            // "B:40:secret40" becomes "Basic " and the base64 of "40:secret40"; "b:" writes the
            // scheme in lower case to test the folding.
            if (v.rfind("B:", 0) == 0 || v.rfind("b:", 0) == 0)
                v = std::string(v[0] == 'B' ? "Basic " : "basic ") + to_std(base64_encode(from_std(v.substr(2)), 100));
            given[S(key)] = from_std(v);
        }
        outcome o = authenticate(r.file, "http", r.agent, given);
        // The file is known in each row, even with wrong credentials; only "curr_user" tells the
        // outcomes apart.
        EXPECT_TRUE(o.known);
        // "A" stands for the first account, whose number is known only at run time.
        EXPECT_EQ(curr_user(o), std::string(r.want) == "A" ? std::to_string(a) : "none");
    }
    // Valid URI credentials with a new MAC make a device of the account.
    int row = find_row(macs, macs_adr.name, S("000413AABBCE"));
    ASSERT_NE(row, 0);
    EXPECT_EQ(to_std(get(macs, row, macs_user)), std::to_string(a));
    // The new device gets a password of its own and not the account's.
    EXPECT_EQ(string_length(get(macs, row, macs_pass)), 16);
}

// Walks one device through the life of a window: closed, open for 2 seconds, renewed, held by the
// cap, reopened, run out and unreadable. Each step builds on the stored setting and address list
// left by the one before.
TEST_F(PlugAndPlay, WindowsAreRenewedWithinACapAndTrustHttpOnly)
{
    int row = device("000413AABBCC", std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(hunt));
    str peer = parse_ip_address(S("127.0.0.9"));
    // Closed windows: unauthenticated gives nobody, authenticated all
    // extensions by name.
    EXPECT_TRUE(pnp_device_accounts(domain, S("000413AABBCC"), peer, false, S("")).empty());
    // "39" sorts before "40", and the hunt account is left out although the row lists it.
    EXPECT_EQ(pnp_device_accounts(domain, S("000413AABBCC"), peer, true, S("")), (std::vector<int>{ b, a }));
    // An authenticated fetch does not need the address to be trusted, so none was added.
    EXPECT_EQ(acl_address_count(), 0);
    EXPECT_FALSE(pnp_window_open(row));

    open_window(a, 2);
    EXPECT_TRUE(pnp_window_open(row));
    str before = get_account_setting(a, S("pnp_open"));
    // Only one of the two windows is open, yet both extensions are returned.
    EXPECT_EQ(pnp_device_accounts(domain, S("000413AABBCC"), peer, false, S("")), (std::vector<int>{ b, a }));
    str renewed = get_account_setting(a, S("pnp_open"));
    // Renewed to 30 minutes from now; the closed window stays closed.
    int64_t left = pnp_window_end(renewed) - clock_now_ns();
    // The clock has moved on since the renewal, so slightly less than 30 minutes remain; the lower
    // bound leaves a minute for a slow run.
    EXPECT_GT(left, 29LL * 60 * 1000000000LL);
    EXPECT_LE(left, 30LL * 60 * 1000000000LL);
    EXPECT_NE(to_std(renewed), to_std(before));
    EXPECT_EQ(to_std(get_account_setting(b, S("pnp_open"))), "");
    EXPECT_EQ(acl_lookup(peer, ACL_TRANSPORT_HTTP), 1);
    // Trust was given for "http" alone, so the other transports must not find the address.
    EXPECT_EQ(acl_lookup(peer, ACL_TRANSPORT_UDP), 0);
    EXPECT_EQ(acl_lookup(peer, ACL_TRANSPORT_TCP), 0);
    int entries = acl_address_count();

    // Fetching again moves the window no further than the first renewal
    // allowed, and lists the address no further.
    EXPECT_EQ(pnp_device_accounts(domain, S("000413AABBCC"), peer, false, S("")).size(), 2u);
    // This fetch would like an end slightly later than the first one did, but the cap is the end
    // of the first renewal, so the text stays the same.
    EXPECT_EQ(to_std(get_account_setting(a, S("pnp_open"))), to_std(renewed));
    EXPECT_EQ(acl_address_count(), entries);

    // A window the administrator opens anew starts a new cap.
    open_window(a, 3600);
    str reopened = get_account_setting(a, S("pnp_open"));
    EXPECT_EQ(pnp_device_accounts(domain, S("000413AABBCC"), peer, false, S("")).size(), 2u);
    EXPECT_EQ(to_std(get_account_setting(a, S("pnp_open"))), to_std(reopened));

    // A past window and a broken value are closed.
    set_account_setting(a, S("pnp_open"), u64_to_hex(static_cast<uint64_t>(clock_now_ns() - 5000000000LL)));
    EXPECT_FALSE(pnp_window_open(row));
    set_account_setting(a, S("pnp_open"), S("zz"));
    EXPECT_FALSE(pnp_window_open(row));
    // No device row has this MAC, and even an authenticated request gets no accounts for it.
    EXPECT_TRUE(pnp_device_accounts(domain, S("000413AABBCD"), peer, true, S("")).empty());
    EXPECT_TRUE(pnp_device_accounts(domain, S(""), peer, true, S("")).empty());
}

TEST_F(PlugAndPlay, DeviceModelComesFromTheModelHook)
{
    int row = device("000413AABBCC", std::to_string(a));
    // The hooks are global, so the former one is put back at the end for whatever runs next.
    auto saved = provisioning_hooks.js_model_http;
    provisioning_hooks.js_model_http = [](const str& mac, const str& agent, str& vendor, str& model, str& version) {
        vendor = S("V");
        model = agent;
        version = mac;
        return true;
    };
    // The address can be empty because an authenticated fetch never uses it.
    pnp_device_accounts(domain, S("000413AABBCC"), str(), true, S("Desk/3"));
    EXPECT_EQ(to_std(get(macs, row, macs_vendor)) + " " + to_std(get(macs, row, macs_model)) + " " +
                  to_std(get(macs, row, macs_version)),
              "V Desk/3 000413AABBCC");
    provisioning_hooks.js_model_http = saved;
}

} // namespace

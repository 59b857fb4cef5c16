// The server side's copy of the trunks: WIRE_SETUP_TRUNK from a trunk row
// through the settings layer's loader, the change hook, the three short
// commands, and the trunk status of WIRE_TRUNK_STATUS into the row, the log
// and the mail.
#include "calls/messaging/trunk_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "calls/calls_install.h"
#include "calls/messaging/command_test_util.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/messaging/incoming_calls.h"
#include "calls/messaging/settings_commands.h"
#include "calls/messaging/sip_action_commands.h"
#include "config/trunk_loader.h"
#include "core/str_literal.h"
#include "runtime/log_test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table_search.h"
#include "store/table.h"

using namespace messaging_test;

namespace {


// Filled by record_mail and read by the tests. The list outlives a single test, so SetUp empties
// it, and the status table test does so again for each of its rows.
std::vector<std::string>& mails()
{
    static std::vector<std::string> sent;
    return sent;
}
// Stands in for the mail layer. The hook is a plain function pointer with no context argument, so
// the result goes to the shared list and not to the fixture. Each mail becomes one string, "domain
// setting subject | body", which lets a test compare the start of it in one go.
void record_mail(int domain, int setting, const str& subject, const str& body)
{
    mails().push_back(std::to_string(domain) + " " + std::to_string(setting) + " " + to_std(subject) + " | " +
                      to_std(body));
}

// Gives each test empty tables, one domain with country code 49 and area code 030, a recorder for
// the posted commands and a capture of the log and the mails. Trunk rows are made by the tests
// themselves, because their number and order decide which commands are posted.
class TrunkCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        build_tables();
        // The change-hook test writes rows; a run before this one may have
        // left them in the scratch folder.
        set_change_hook(trunks, nullptr);
        // Comes after the change hook is taken off, so that clearing leftover trunk rows does not
        // run a hook that posts commands.
        for (table* t : { &trunks, &domains, &domain_alias, &user_alias })
            clear_table(*t);
        log_capture_all();
        calls_install();
        // Set after calls_install, so that record_mail is the sender in force whatever the
        // installation did.
        trunk_status_hooks.send_notification = record_mail;
        mails().clear();
        domain = create_row(domains, false);
        set(domains, domain, domains_country_code, S("49"), false, false);
        set(domains, domain, domains_area_code, S("030"), false, false);
    }
    // The two hooks are globals and outlive the fixture. Left in place, they would still act on
    // rows written by later tests in the same process.
    void TearDown() override
    {
        trunk_status_hooks.send_notification = nullptr;
        set_change_hook(trunks, nullptr);
        clear_log();
    }
    // Works for domain_alias and user_alias, with the caller naming the columns. A non-zero trunk
    // is written to a user_alias column, so pass it with that table alone; zero leaves the alias
    // without a trunk.
    int alias(table& t, const table_column& domain_column, const table_column& name_column, const char* name,
              int trunk = 0)
    {
        int row = create_row(t, false);
        set(t, row, domain_column, str_from_int(domain), false, false);
        set(t, row, name_column, S(name), false, false);
        if (trunk != 0)
            set(t, row, user_alias_trunk, str_from_int(trunk), false, false);
        return row;
    }
    // Drains first, so that commands still queued are included. The commands are handed over and
    // forgotten: a second call returns just what was posted in between, and a test can call this
    // to discard what it does not check.
    std::vector<posted> take()
    {
        recorder.drain();
        return recorder.take_commands();
    }

    int domain = 0;
    // Constructed with the fixture, so it exists before SetUp runs and before the first command is
    // posted.
    inbox_recorder recorder{ false, false };
};

// Every column holds its own name, so the line shows which column went
// where; the optional ones are empty and left out.
TEST_F(TrunkCommands, SetupFromTheTrunkRow)
{
    int trunk = create_row(trunks, false);
    // Never loaded on its own here. It owns some of the aliases below, to show which numbers of
    // another trunk still reach the command.
    int other = create_row(trunks, false);
    for (const table_column* c :
         { &trunks_name, &trunks_reg_display, &trunks_reg_account, &trunks_reg_registrar, &trunks_reg_user,
           &trunks_reg_pass, &trunks_outbound_proxy, &trunks_expires, &trunks_fraction, &trunks_minimum,
           &trunks_reg_keep, &trunks_request_timeout, &trunks_rfcrtp, &trunks_analog, &trunks_dial_extension,
           &trunks_prack, &trunks_ice, &trunks_dtmf, &trunks_use_uuid, &trunks_reregister_dns, &trunks_use_history,
           &trunks_uuid, &trunks_interoffice, &trunks_glob, &trunks_rtp_begin, &trunks_rtp_end, &trunks_rtcpxr,
           &trunks_behind_nat, &trunks_contact_hdr, &trunks_use_sdes, &trunks_ignore_18x_sdp, &trunks_area_code })
        set(trunks, trunk, *c, c->name, false, false);
    set(trunks, trunk, trunks_domain, str_from_int(domain), false, false);
    set(trunks, trunk, trunks_type, S("register"), false, false);
    set(trunks, trunk, trunks_sip_port, S("-5060"), false, false);
    // Both names of the domain are expected in one field, separated by a space: 44="pbx.example
    // alias.example".
    alias(domain_alias, domain_alias_domain, domain_alias_name, "pbx.example");
    alias(domain_alias, domain_alias_domain, domain_alias_name, "alias.example");
    // Five aliases give three numbers in field 37. "+4930111" exists twice and is listed once,
    // "+4930999" is listed although it belongs to the other trunk, and "200" of that trunk is left
    // out. The expected order is that of the text, not of creation, with "+" before digits.
    alias(user_alias, user_alias_domain, user_alias_name, "4930555", trunk);
    alias(user_alias, user_alias_domain, user_alias_name, "+4930999", other);
    alias(user_alias, user_alias_domain, user_alias_name, "+4930111");
    alias(user_alias, user_alias_domain, user_alias_name, "+4930111", trunk);
    alias(user_alias, user_alias_domain, user_alias_name, "200", other);
    // Posts one setup command for each of the two trunk rows. 39 values are the 45 fields less the
    // six optional ones, which are empty here.
    init_trunks();
    std::vector<posted> got = take();
    ASSERT_EQ(got.size(), 2u);
    command_test::expect_follows(got[0], wire_setup_trunk);
    EXPECT_EQ(got[0].values.size(), 39u);
    // Throws away the raw bytes of the two commands already checked, so that read_back finds just
    // the one from load_trunk.
    recorder.take_command_bytes();
    load_trunk(trunk);
    std::vector<std::string> lines = command_test::read_back(recorder);
    ASSERT_EQ(lines.size(), 1u);
    std::string d = std::to_string(domain), t = std::to_string(trunk);
    // No trunk country code: the domain's codes, "030" without its "0".
    EXPECT_EQ(lines[0], "61 43=\"" + d + "\" 85=\"" + t + "\" " +
                            R"(147="name" 41="reg_display" 149="register" 1="reg_account" 114="reg_registrar" )"
                            R"(153="reg_user" 95="reg_pass" 91="outbound_proxy" 50="expires" 56="fraction" 76="minimum" )"
                            R"(70="reg_keep" 118="request_timeout" 120="rfcrtp" 7="analog" 31="dial_extension" )"
                            R"(143="prack" 166="ice" 46="dtmf" 157="use_uuid" 163="reregister_dns" 156="use_history" )"
                            R"(158="uuid" 68="interoffice" 44="pbx.example alias.example" )"
                            R"(37="+4930111 +4930999 4930555" 10="30" 35="49" 167="glob" 124="rtp_begin" )"
                            R"(125="rtp_end" 123="rtcpxr" 14="behind_nat" 129="-5060" 130="contact_hdr" )"
                            R"(168="use_sdes" 170="ignore_18x_sdp")");
}

// A gateway trunk with codes of its own. The account is sent empty although the row holds one, and
// 1 and 0212 win over the domain's 49 and 030, giving 35="1" and 10="212".
TEST_F(TrunkCommands, SetupOptionalsAndTheTrunksOwnCodes)
{
    int trunk = create_row(trunks, false);
    set(trunks, trunk, trunks_domain, str_from_int(domain), false, false);
    set(trunks, trunk, trunks_name, S("t"), false, false);
    set(trunks, trunk, trunks_type, S("gateway"), false, false);
    set(trunks, trunk, trunks_reg_account, S("not sent for a gateway"), false, false);
    set(trunks, trunk, trunks_country_code, S("1"), false, false);
    set(trunks, trunk, trunks_area_code, S("0212"), false, false);
    // These are the six optional columns, all filled this time so that none is left out of the
    // command.
    for (auto [c, v] : { std::pair{ &trunks_dir, "d" }, { &trunks_dis, "x" }, { &trunks_require, "100rel" },
                         { &trunks_other_headers, "X-A: 1" }, { &trunks_aadr, "192.0.2.1" },
                         { &trunks_cid_update, "true" } })
        set(trunks, trunk, *c, S(v), false, false);
    load_trunk(trunk);
    std::vector<posted> got = take();
    ASSERT_EQ(got.size(), 1u);
    command_test::expect_follows(got[0], wire_setup_trunk);
    // Looked up by code, so the order is not checked here. Codes 44, 37 and 167 are expected with
    // empty values: they are not optional and stay in the command. A SIP port that was never set
    // arrives as "0".
    fields want_some = { { 1, "" }, { 38, "d" }, { 40, "x" }, { 105, "100rel" }, { 89, "X-A: 1" }, { 3, "192.0.2.1" },
                         { 44, "" }, { 37, "" }, { 10, "212" }, { 35, "1" }, { 167, "" }, { 24, "true" }, { 129, "0" } };
    for (const auto& w : want_some) {
        // Without this flag a code missing from the command would pass, as there would be nothing
        // to compare.
        bool found = false;
        for (const auto& f : got[0].values)
            if (f.first == w.first) {
                EXPECT_EQ(f.second, w.second) << w.first;
                found = true;
            }
        EXPECT_TRUE(found) << w.first;
    }
    // The 39 values of the test above plus the six optional ones make the full 45.
    EXPECT_EQ(got[0].values.size(), 45u);
}

TEST_F(TrunkCommands, ChangeHookSendsTheTrunkOrItsRemoval)
{
    // Called while the table is empty. The single command expected further down shows that neither
    // this call nor creating a nameless row posts anything; the write of the name does.
    init_trunks();
    int trunk = create_row(trunks, false);
    set(trunks, trunk, trunks_name, S("new"), true, true);
    std::vector<posted> got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, 61);
    set(trunks, trunk, trunks_name, S(""), true, true);
    EXPECT_EQ(take(), (std::vector<posted>{ { 13, { { 85, std::to_string(trunk) } } } }));
    set(trunks, trunk, trunks_name, S("again"), true, true);
    // Discards the setup command for the new name. The trunk needs a name again so that the
    // removal below comes from the deletion and not from the cleared name.
    take();
    delete_row(trunks, trunk);
    EXPECT_EQ(take(), (std::vector<posted>{ { 13, { { 85, std::to_string(trunk) } } } }));
}

// Each line is the message code followed by its fields. The refresh has no fields, so its line is
// the bare code 41.
TEST_F(TrunkCommands, ShortCommands)
{
    post_delete_trunk(S("4"));
    post_reregister_trunk(S("5"));
    post_refresh_trunk_registration();
    std::vector<std::string> lines = command_test::read_back(recorder);
    EXPECT_EQ(lines, (std::vector<std::string>{ R"(13 85="4")", R"(48 85="5")", "41" }));
}

// Builds the value of a trunk status message. A null pointer leaves the field out, while an empty
// string writes it with no content. The unknown code 200 goes in ahead of the addresses, so a
// decoder that stopped there would lose them.
str status_message(const char* id, const char* status, const char* minor, const char* metrics,
                   std::vector<const char*> addresses)
{
    str v = tlv_append(146, S(id));
    if (status != nullptr)
        append(v, tlv_append(73, S(status)));
    if (minor != nullptr)
        append(v, tlv_append(77, S(minor)));
    if (metrics != nullptr)
        append(v, tlv_append(117, S(metrics)));
    append(v, tlv_append(200, S("unknown code")));
    for (const char* a : addresses)
        append(v, tlv_append(4, S(a)));
    return v;
}

// Runs one report per table entry against the same trunk row. Each entry gives the row's state
// beforehand, the report, and the row, log line and mails expected afterwards.
TEST_F(TrunkCommands, StatusReportsIntoTheRowTheLogAndTheMail)
{
    int trunk = create_row(trunks, false);
    set(trunks, trunk, trunks_name, S("Carrier"), false, false);
    set(trunks, trunk, trunks_domain, str_from_int(domain), false, false);
    std::string t = std::to_string(trunk), d = std::to_string(domain);
    static const struct {
        const char* what;
        const char* send_email;
        // The row_ values are written to the trunk before the report, so they decide whether its
        // status counts as new.
        const char* row_status;
        const char* row_minor;
        // Null here, or in minor and metrics, means that the report does not carry the field.
        const char* status;
        const char* minor;
        const char* metrics;
        std::vector<const char*> addresses;
        const char* want_status;
        const char* want_minor;
        const char* want_staadr;
        const char* want_log; // nullptr: no line
        // Kinds of mail in the order they are sent: "status" comes before "metrics" when both are
        // due.
        std::vector<const char*> want_mails;
    } rows[] = {
        { "new status with a minor text", "true", "", "", "200 OK", "Refresh in 3600 s", nullptr, { "192.0.2.1", "192.0.2.2" },
          "200 OK", "Refresh in 3600 s", "192.0.2.1 192.0.2.2",
          "Trunk status Carrier (%d) changed to \"200 OK\" (Refresh in 3600 s)", { "status" } },
        { "new status, no minor, mail off", "", "200 OK", "", "408 Timeout", nullptr, nullptr, {},
          "408 Timeout", "", "", "Trunk status Carrier (%d) changed to \"408 Timeout\"", {} },
        { "same status, new addresses: staadr only", "all", "200 OK", "m", "200 OK", "m", nullptr, { "10.0.0.1" },
          "200 OK", "m", "10.0.0.1", nullptr, {} },
        { "no status while the row holds one: minor and staadr replaced", "all", "200 OK", "old", nullptr,
          "Registration failed, retry after 60 seconds", nullptr, { "10.0.0.2" }, "200 OK",
          "Registration failed, retry after 60 seconds", "10.0.0.2", nullptr, {} },
        { "first status with metrics mail only", "metrics", "", "", "200 OK", nullptr, "rtt 20 ms", {}, "200 OK", "", "",
          "Trunk status Carrier (%d) changed to \"200 OK\"", { "metrics" } },
        { "all: both mails", "all", "", "", "503 Busy", nullptr, "rtt 30 ms", {}, "503 Busy", "", "",
          "Trunk status Carrier (%d) changed to \"503 Busy\"", { "status", "metrics" } },
        { "true: no metrics mail", "true", "503 Busy", "", "503 Busy", nullptr, "rtt 30 ms", {}, "503 Busy", "", "",
          nullptr, {} },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // The log and the mails are emptied and the four columns set again for each entry, so no
        // entry depends on the one before. The address column starts as "old address", which shows
        // that a report without addresses clears it.
        clear_log();
        mails().clear();
        set(trunks, trunk, trunks_send_email, S(r.send_email), false, false);
        set(trunks, trunk, trunks_status, S(r.row_status), false, false);
        set(trunks, trunk, trunks_minor, S(r.row_minor), false, false);
        set(trunks, trunk, trunks_staadr, S("old address"), false, false);
        on_trunk_status(status_message(t.c_str(), r.status, r.minor, r.metrics, r.addresses));
        EXPECT_EQ(to_std(get(trunks, trunk, trunks_status)), r.want_status);
        EXPECT_EQ(to_std(get(trunks, trunk, trunks_minor)), r.want_minor);
        EXPECT_EQ(to_std(get(trunks, trunk, trunks_staadr)), r.want_staadr);
        std::vector<std::string> want_lines;
        if (r.want_log != nullptr) {
            char line[256];
            // want_log is itself the format string: its %d takes the row number, known only at run
            // time.
            snprintf(line, sizeof line, r.want_log, trunk);
            want_lines.push_back(line);
        }
        // Other log lines may be captured too, so just those that begin with "Trunk status" are
        // compared.
        std::vector<std::string> trunk_lines;
        for (const std::string& l : logged_lines())
            if (l.rfind("Trunk status", 0) == 0)
                trunk_lines.push_back(l);
        EXPECT_EQ(trunk_lines, want_lines);
        // Ends the test on a wrong count, because the loop below indexes both lists with the same
        // i.
        ASSERT_EQ(mails().size(), r.want_mails.size());
        for (size_t i = 0; i < mails().size(); i++) {
            std::string kind = r.want_mails[i];
            // Compares the start of the mail alone: domain, setting 44, subject and first words of
            // the body. The line breaks put into longer bodies come after this part and do not
            // matter here.
            std::string head = d + " 44 " + (kind == "status" ? "Status change on trunk Carrier | Trunk Carrier (" + t + ") changed to"
                                                              : "Registration Metrics for trunk Carrier | rtt");
            EXPECT_EQ(mails()[i].substr(0, head.size()), head);
        }
    }
}

// Covers both ways out: 77 is a valid number without a row, and an empty id gives no positive
// number at all. Neither may create a row, send mail or write to the log.
TEST_F(TrunkCommands, StatusForAnUnknownTrunkChangesNothing)
{
    on_trunk_status(status_message("77", "200 OK", "x", "m", { "1.2.3.4" }));
    on_trunk_status(status_message("", "200 OK", nullptr, nullptr, {}));
    EXPECT_FALSE(row_exists(trunks, 77));
    EXPECT_TRUE(mails().empty());
    EXPECT_TRUE(logged_lines().empty());
}

// Long descriptions reach the mail broken into lines of at most 72.
TEST_F(TrunkCommands, StatusMailLinesAreShort)
{
    int trunk = create_row(trunks, false);
    set(trunks, trunk, trunks_name, S("A carrier with a rather long descriptive name for its trunk"), false, false);
    set(trunks, trunk, trunks_send_email, S("true"), false, false);
    on_trunk_status(status_message(std::to_string(trunk).c_str(), "403 Forbidden",
                                   "Registration failed, retry after 60 seconds", nullptr, {}));
    ASSERT_EQ(mails().size(), 1u);
    // Skips the " | " that record_mail puts between subject and body, three characters, to leave
    // the body.
    std::string body = mails()[0].substr(mails()[0].find(" | ") + 3);
    size_t start = 0;
    // Walks the body line by line. Both CR and LF end a line and a run of them is skipped as one,
    // so the check does not depend on which line ending is used.
    while (start < body.size()) {
        size_t end = body.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = body.size();
        EXPECT_LE(end - start, 72u) << body;
        start = body.find_first_not_of("\r\n", end);
        if (start == std::string::npos)
            break;
    }
}

// At level 9 every line is written: none may hold a secret of a command,
// not even when the command is refused for its size.
TEST_F(TrunkCommands, NoSecretReachesTheLog)
{
    // Each password used in this test contains the word "secret", so one search at the end covers
    // them all.
    int trunk = create_row(trunks, false);
    set(trunks, trunk, trunks_name, S("t"), false, false);
    set(trunks, trunk, trunks_reg_pass, S("trunk-secret-61"), false, false);
    load_trunk(trunk);
    post_setting(S("smtp_password"), S("mail-secret-60"));
    std::vector<str_pair> credentials = { { S("100"), S("user-secret") } };
    post_call_authorization(true, false, domain, S("7"), S(""), S("h"), credentials);
    post_set_dialog_credentials(S("7"), credentials);
    post_register_policy_set(true, domain, S("r@h"), S(""), S("h"), credentials, false);
    post_set_password(S("r@h"), credentials);
    // With "secret" in front, this text is longer than the largest value a field can hold, so the
    // two commands that carry it are refused.
    std::string huge(TLV_MAX_VALUE, 's');
    post_set_password(S("r@h"), { { S("100"), from_std("secret" + huge) } });
    post_setting(S("smtp_password"), from_std("secret" + huge));
    // Eight commands are attempted and six arrive: the two oversized ones are missing. The log is
    // read after this, so lines written while draining are searched as well.
    EXPECT_EQ(take().size(), 6u);
    std::vector<std::string> lines = logged_lines();
    for (const std::string& l : lines)
        EXPECT_EQ(l.find("secret"), std::string::npos) << l;
}

} // namespace

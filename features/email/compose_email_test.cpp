// From a finished mail to a queued row: the envelope from the header
// list, the server and sender choices, and the account's address list.
#include "features/email/compose_email.h"

#include <gtest/gtest.h>

#include <regex>

#include "config/accounts.h"
#include "features/email/email_test_util.h"
#include "features/email/mail_senders.h"

using namespace email_test;

namespace {

// The servers of these tests are names: a mail queued there waits for
// its DNS answer and never leaves the host.
const char* const SERVER = "mail.example.com";

// Keeps order and duplicate names as written, which the tests below rely on when they compare
// whole header lists.
mail_header_list headers(std::initializer_list<std::pair<const char*, const char*>> list)
{
    mail_header_list out;
    for (const auto& [name, value] : list)
        out.push_back({ S(name), S(value) });
    return out;
}

} // namespace

// Sends one mail whose list has a "to" to be replaced, no From, a Bcc and a Cc that is no address,
// then compares both the stored envelope and the stored header lines.
TEST(ComposeEmail, EnvelopeFromTheHeadersAndNoBccLine)
{
    harness h;
    h.setting(SETTING_EMAIL_SMTP, SERVER);
    mail_header_list given = headers({ { "Subject", "s" },
                                       { "to", "Old <old@x.org>" },
                                       { "CC", "ann@x.org;bob@x.org" },
                                       { "bcc", "\"Hidden, One\" <hid@x.org>" },
                                       { "Cc", "not an address" } });
    EXPECT_TRUE(compose_email(0, S("PBX<pbx@x.org>"), S("Jo<jo@x.org>"), S("body"), given));
    // The caller's list is left as it was.
    EXPECT_EQ(to_std(given[1].second), "Old <old@x.org>");
    std::vector<stored_mail> rows = stored_mails();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].adr, SERVER);
    EXPECT_EQ(rows[0].domain, "0");
    // The row's own recipient list holds the To address alone; CC and Bcc appear just in the
    // address pairs checked next.
    EXPECT_EQ(rows[0].to, "[\"<jo@x.org>\"]");
    // From comes first although its header was appended late. The two CC addresses stay together
    // in one pair, the Bcc is present, and the second "Cc" is missing because it does not parse;
    // the header check below finds that line still sent and the Bcc gone.
    EXPECT_EQ(rows[0].addresses,
              "[[\"From\",\"<pbx@x.org>\"],[\"to\",\"<jo@x.org>\"],"
              "[\"CC\",\"<ann@x.org;bob@x.org>\"],[\"bcc\",\"<hid@x.org>\"]]");
    // Every mail gets a Message-ID on the sender's domain, after the rest.
    EXPECT_TRUE(std::regex_match(
        rows[0].header,
        std::regex("\\[\\[\"Subject\",\"s\"\\],\\[\"to\",\"Jo<jo@x.org>\"\\],\\[\"CC\",\"ann@x.org;bob@x.org\"\\],"
                   "\\[\"Cc\",\"not an address\"\\],\\[\"From\",\"PBX<pbx@x.org>\"\\],"
                   "\\[\"Message-ID\",\"<[a-z0-9]{24}@x.org>\"\\]\\]")))
        << rows[0].header;
}

// Three mails with the same sender and recipient: the first two must get different ids, the third
// must keep the one it brought.
TEST(ComposeEmail, MessageIdIsUniqueAndAGivenOneKept)
{
    harness h;
    h.setting(SETTING_EMAIL_SMTP, SERVER);
    EXPECT_TRUE(compose_email(0, S("pbx@x.org"), S("jo@x.org"), S("a"), headers({})));
    EXPECT_TRUE(compose_email(0, S("pbx@x.org"), S("jo@x.org"), S("b"), headers({})));
    EXPECT_TRUE(compose_email(0, S("pbx@x.org"), S("jo@x.org"), S("c"),
                              headers({ { "message-id", "<given@x.org>" } })));
    std::vector<stored_mail> rows = stored_mails();
    ASSERT_EQ(rows.size(), 3u);
    // The matches point into the header texts of rows, so rows must stay unchanged while a and b
    // are in use.
    std::smatch a, b;
    std::regex id("\"Message-ID\",\"(<[^\"]+>)\"");
    ASSERT_TRUE(std::regex_search(rows[0].header, a, id)) << rows[0].header;
    ASSERT_TRUE(std::regex_search(rows[1].header, b, id)) << rows[1].header;
    EXPECT_NE(a[1].str(), b[1].str());
    EXPECT_NE(rows[2].header.find("[\"message-id\",\"<given@x.org>\"]"), std::string::npos);
    // This search is case-sensitive, so it would find a generated "Message-ID" but not the given
    // "message-id"; no match proves that no second id was added.
    EXPECT_EQ(rows[2].header.find("Message-ID"), std::string::npos) << rows[2].header;
}

// Each row sets the system server, the domain's server and the global switch, then names the
// server expected in the queue. The refusals for an empty sender or recipient follow after the
// table.
TEST(ComposeEmail, ServerAndRefusals)
{
    static const struct {
        const char* system;
        const char* own;     // the domain's email_smtp
        const char* global;
        int domain;          // 0 system, 1 the domain
        const char* want;    // the row's adr, "" for refused
    } rows[] = {
        { " mail.example.com\r\n", "", "false", 0, "mail.example.com" },
        { "mail.example.com", " own.example.com ", "false", 1, "own.example.com" },
        { "mail.example.com", "own.example.com", "false", 0, "mail.example.com" },
        { "mail.example.com", "own.example.com", "true", 1, "mail.example.com" },
        { " \t ", "", "false", 0, "" },
        { "", "own.example.com", "true", 1, "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.want);
        // A new harness for each row, since the checks below expect exactly one stored mail or
        // none.
        harness h;
        h.setting(SETTING_EMAIL_SMTP, r.system);
        h.setting(SETTING_EMAIL_GLOBAL, r.global);
        // The domain and its server exist in every row, even where the mail is sent for domain 0;
        // the third row thereby shows that system mail ignores a domain's server.
        int d = h.add_domain("own.example");
        set(domains, d, domains_email_smtp, S(r.own), false, false);
        bool ok = compose_email(r.domain == 1 ? d : 0, S("<a@x.org>"), S("<b@x.org>"), S("x"),
                                mail_header_list());
        // The first character of an empty text is its terminator, so this expects success exactly
        // for the rows that name a server.
        EXPECT_EQ(ok, *r.want != 0);
        std::vector<stored_mail> got = stored_mails();
        if (*r.want == 0) {
            EXPECT_TRUE(got.empty());
            EXPECT_TRUE(was_logged("SMTP: No email server specified"));
        } else {
            // ASSERT_EQ ends the test when the count is wrong, so got[0] is not read from an empty
            // list.
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].adr, r.want);
        }
    }
    harness h;
    // With a server configured, the two refusals below can come only from the empty address.
    h.setting(SETTING_EMAIL_SMTP, SERVER);
    EXPECT_FALSE(compose_email(0, str(), S("<b@x.org>"), S("x"), mail_header_list()));
    EXPECT_TRUE(was_logged("Dont send email because To/From header is empty"));
    EXPECT_FALSE(compose_email(0, S("<a@x.org>"), str(), S("x"), mail_header_list()));
    EXPECT_TRUE(stored_mails().empty());
}

// The last argument decides about a header that exists: 0 keeps its value, 1 replaces it. A name
// not yet in the list is appended either way.
TEST(SetMailHeader, FirstMatchWithoutCase)
{
    mail_header_list list = headers({ { "Subject", "one" }, { "X", "1" }, { "SUBJECT", "two" } });
    set_mail_header(S("subject"), S("new"), list, 0);
    EXPECT_EQ(to_std(list[0].second), "one");
    set_mail_header(S("subject"), S("new"), list, 1);
    EXPECT_EQ(to_std(list[0].second), "new");
    // Only the first match changes; the later "SUBJECT" keeps "two" even in replacing mode.
    EXPECT_EQ(to_std(list[2].second), "two");
    set_mail_header(S("x-new"), S("v"), list, 0);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(to_std(list[3].first), "x-new");
}

// The domain's own sender wins unless the global switch is "true"; without one the system sender
// is used. The last row shows there is no way back: with the switch on and no system sender the
// result is empty, though the domain has one.
TEST(MailSenders, SenderRule)
{
    static const struct { const char* global; const char* system; const char* own; const char* want; } rows[] = {
        { "false", "sys@x.org", "own@x.org", "own@x.org" },
        { "false", "sys@x.org", "", "sys@x.org" },
        { "true", "sys@x.org", "own@x.org", "sys@x.org" },
        { "true", "", "own@x.org", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.want);
        harness h;
        h.setting(SETTING_EMAIL_GLOBAL, r.global);
        h.setting(SETTING_EMAIL_FROM, r.system);
        int d = h.add_domain("own.example");
        set(domains, d, domains_email_from, S(r.own), false, false);
        EXPECT_EQ(to_std(mail_sender_text(d)), r.want);
        template_vars vars;
        // The template variable must follow the same rule as the sender text, so each row is
        // checked through both functions.
        email_source(d, vars);
        EXPECT_EQ(to_std(vars[S("email_source")]), r.want);
        EXPECT_EQ(to_std(vars[S("domain")]), "own.example");
    }
    // For domain 0 the system sender is used, and the variable receives the bare address: the
    // display name goes, even a quoted one with a comma in it.
    harness h;
    h.setting(SETTING_EMAIL_FROM, "\"Doe, Jo\" <jo@x.org>");
    template_vars vars;
    email_source(0, vars);
    EXPECT_EQ(to_std(vars[S("email_source")]), "jo@x.org");
}

// Two accounts with addresses give three mails, then each refusal is checked with its log line,
// and the final count proves that the refused calls queued nothing.
TEST(MailSenders, AccountListGivesOneMailPerValidEntry)
{
    harness h;
    h.setting(SETTING_EMAIL_SMTP, SERVER);
    h.setting(SETTING_EMAIL_FROM, "PBX <pbx@x.org>");
    int d = h.add_domain("pbx.example");
    for (table* t : { &users, &user_alias, &extensions, &hunts })
        clear_table(*t);
    int ext = to_int(create_user(d, 0, { S("100") }, S("extensions"), 1, 1));
    set(users, ext, users_id, str_from_int(create_row(extensions, false)), false, false);
    // Four entries between the semicolons, of which the empty one and "not-an-address" are skipped
    // without failing the call: two mails result.
    set_account_setting(ext, S("email_address"), S("a@x.org;;Bee <b@x.org>;not-an-address"));
    int hunt = to_int(create_user(d, 0, { S("200") }, S("hunts"), 1, 1));
    set(users, hunt, users_id, str_from_int(create_row(hunts, false)), false, false);
    // The hunt group's address is under "email", where the extension above uses "email_address".
    set_account_setting(hunt, S("email"), S("h@x.org"));
    // This account gets no address at all, for the refusal further down.
    int empty = to_int(create_user(d, 0, { S("101") }, S("extensions"), 1, 1));
    set(users, empty, users_id, str_from_int(create_row(extensions, false)), false, false);

    mail_header_list given = headers({ { "Subject", "s" } });
    EXPECT_TRUE(send_email_to_user(ext, S("body"), given));
    EXPECT_TRUE(send_email_to_user(hunt, S("body"), given));
    std::vector<stored_mail> rows = stored_mails();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].to, "[\"<a@x.org>\"]");
    EXPECT_EQ(rows[1].to, "[\"<b@x.org>\"]");
    EXPECT_NE(rows[1].header.find("[\"To\",\"Bee<b@x.org>\"]"), std::string::npos);
    EXPECT_NE(rows[1].header.find("[\"From\",\"PBX<pbx@x.org>\"]"), std::string::npos);
    EXPECT_EQ(rows[2].to, "[\"<h@x.org>\"]");
    EXPECT_EQ(rows[0].domain, std::to_string(d));

    EXPECT_FALSE(send_email_to_user(empty, S("body"), given));
    EXPECT_TRUE(was_logged("No valid destination address for sending email to user"));
    EXPECT_FALSE(send_email_to_user(0, S("body"), given));
    EXPECT_TRUE(was_logged("Cannot send Email to user 0"));

    EXPECT_TRUE(send_email_to_address(d, S("Jo <jo@x.org>"), S("body"), given));
    // The address form takes a single address: a comma list is refused as a whole, not sent to its
    // first entry, and the log line quotes the text as given.
    EXPECT_FALSE(send_email_to_address(d, S("jo@x.org, ann@x.org"), S("body"), given));
    EXPECT_TRUE(was_logged("No valid destination address for sending email to address jo@x.org, ann@x.org"));
    // From here the sender is missing, so even recipients that worked above are refused.
    h.setting(SETTING_EMAIL_FROM, "");
    EXPECT_FALSE(send_email_to_address(d, S("jo@x.org"), S("body"), given));
    EXPECT_TRUE(was_logged("No valid source address for sending email to user"));
    EXPECT_FALSE(send_email_to_user(ext, S("body"), given));
    // Two mails for the extension, one for the hunt group and one for Jo's address make four.
    EXPECT_EQ(stored_mails().size(), 4u);
}

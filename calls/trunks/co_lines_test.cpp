#include "calls/trunks/co_lines.h"

#include <gtest/gtest.h>
#include "calls/messaging/trunk_commands.h"
#include "calls/trunks/dial_plan_fixture.h"
#include "core/http_session.h"
#include "core/setting_names.h"
#include "runtime/clock.h"
#include "sip/message/name_addr.h"

using namespace control_test;

namespace {

struct mail {
    int domain;
    int setting;
    std::string subject;
    std::string body;
};

std::vector<mail>& mails()
{
    static std::vector<mail> sent;
    return sent;
}

struct fixture {
    fixture()
    {
        load_dial_plan_fixture();
        mails().clear();
        trunk_status_hooks.send_notification = [](int domain, int setting, const str& subject,
                                                  const str& body) {
            mails().push_back({ domain, setting, to_std(subject), to_std(body) });
        };
        clear_log();
    }
    ~fixture() { trunk_status_hooks.send_notification = nullptr; }
    harness h;
};

// Seizes the line for the account, the stamp seconds_ago in the past.
void seize(int line, int account, double seconds_ago)
{
    int64_t stamp = virtual_clock::now_ns() - static_cast<int64_t>(seconds_ago * 1e9);
    set(colines, line, colines_user, str_from_int(account), false, false);
    set(colines, line, colines_ts, u64_to_hex(static_cast<uint64_t>(stamp)), false, false);
}

int outbound(int trunk, int account)
{
    int line = -1;
    sip_uri no_uri;
    name_addr nobody;
    return allocate_coline(trunk, S("i"), line, account, no_uri, nobody, nobody) ? line : -1;
}

int inbound(int trunk, const char* request_uri, const char* to = "<sip:100@pbx.example>",
            const char* contact = "<sip:carrier@192.0.2.1>")
{
    int line = -1;
    sip_uri uri;
    sip_uri_from_text(uri, S(request_uri));
    name_addr to_party, contact_party;
    name_addr_from_text(to_party, S(to));
    name_addr_from_text(contact_party, S(contact));
    bool ok = allocate_coline(trunk, S("o"), line, 0, uri, to_party, contact_party);
    sip_uri_destroy(uri);
    return ok ? line : -1;
}

} // namespace

// The age is rounded to whole seconds; only more than seize_timeout
// releases. A stamp that does not decode counts as long expired.
TEST(ColineSeizures, ExpireOnlyWhenOlderThanTheTimeout)
{
    static const struct {
        const char* timeout;
        double age;
        bool released;
    } rows[] = {
        { "60", 59, false }, { "60", 60, false }, { "60", 60.4, false },
        { "60", 60.6, true }, { "60", 61, true },  { "10", 11, true },
        { "10", 10, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.timeout) + " " + std::to_string(r.age));
        fixture f;
        ctrl_write_registry(SETTING_SEIZE_TIMEOUT, S(r.timeout), false);
        seize(1, 2, r.age);
        EXPECT_EQ(expire_coline_seizure(1), r.released);
        EXPECT_EQ(cell(colines, 1, colines_user), r.released ? "" : "2");
        EXPECT_EQ(cell(colines, 1, colines_ts).empty(), r.released);
    }
    ctrl_write_registry(SETTING_SEIZE_TIMEOUT, S("60"), false);

    fixture f;
    EXPECT_FALSE(expire_coline_seizure(1)); // nothing seized
    set(colines, 2, colines_user, S("1"), false, false);
    set(colines, 2, colines_ts, S("zz"), false, false);
    f.h.advance_ms(61000); // the stamp reads as the clock's 0
    EXPECT_TRUE(expire_coline_seizure(2));
}

// The keep-alive job: the seizure that is exactly the timeout old stays,
// one second later it goes; the call on another line is not touched.
TEST(ColineSeizures, TheKeepAliveJobReleasesWhatRanOut)
{
    fixture f;
    EXPECT_EQ(to_std(ctrl_read_registry(SETTING_SEIZE_TIMEOUT)), "60");
    seize(1, 1, 60);
    seize(3, 2, 30);
    expire_coline_seizures();
    EXPECT_EQ(cell(colines, 1, colines_user), "1");
    f.h.advance_ms(1000);
    expire_coline_seizures();
    EXPECT_EQ(cell(colines, 1, colines_user), "");
    EXPECT_EQ(cell(colines, 3, colines_user), "2");
    EXPECT_EQ(cell(colines, 4, colines_leg), "55");

    // release_coline frees a seizure and leaves a call alone.
    set(colines, 4, colines_user, S("2"), false, false);
    release_coline(3);
    release_coline(4);
    EXPECT_EQ(cell(colines, 3, colines_user), "");
    EXPECT_EQ(cell(colines, 4, colines_user), "");
    EXPECT_EQ(cell(colines, 4, colines_leg), "55");
}

TEST(ColineAllocation, WhichLineACallGets)
{
    fixture f;
    EXPECT_EQ(outbound(8, 1), 0); // no lines: the call goes on without one
    EXPECT_EQ(outbound(7, 1), 1); // line 2 takes inbound calls only
    EXPECT_EQ(inbound(7, "sip:100@pbx.example"), 1);
    set(colines, 1, colines_leg, S("56"), false, false);
    EXPECT_EQ(inbound(7, "sip:100@pbx.example"), 2);
    EXPECT_EQ(inbound(9, "sip:100@pbx.example"), -1); // line 3 is outbound only, 4 busy
    set(colines, 1, colines_leg, S("0"), false, false); // "0" is no call
    EXPECT_EQ(outbound(7, 1), 1);

    // A line held for the caller is the caller's, whatever its trunk and
    // type; someone else's running seizure keeps the line from others.
    seize(2, 1, 5);
    EXPECT_EQ(outbound(9, 1), 2);
    seize(1, 2, 5);
    EXPECT_EQ(inbound(7, "sip:100@pbx.example"), -1);
    // Ran out: released on the way, the line counts as free.
    seize(1, 2, 61);
    EXPECT_EQ(inbound(7, "sip:100@pbx.example"), 1);
    EXPECT_EQ(cell(colines, 1, colines_user), "");
}

// The second line names a parameter an inbound call may carry on the URI
// `ih` names; carried, that line is taken before the first.
TEST(ColineAllocation, InboundMarkingPicksItsLine)
{
    static const struct {
        const char* where;
        const char* request_uri;
        const char* to;
        const char* contact;
        int line;
    } rows[] = {
        { "", "sip:100@pbx.example;grp=two", "<sip:100@pbx.example>", "<sip:c@192.0.2.1>", 2 },
        { "", "sip:100@pbx.example", "<sip:100@pbx.example>", "<sip:c@192.0.2.1>", 1 },
        { "", "sip:100@pbx.example;grp=one", "<sip:100@pbx.example>", "<sip:c@192.0.2.1>", 1 },
        { "to", "sip:100@pbx.example;grp=two", "<sip:100@pbx.example>", "<sip:c@192.0.2.1>", 1 },
        { "to", "sip:100@pbx.example", "<sip:100@pbx.example;grp=two>", "<sip:c@192.0.2.1>", 2 },
        { "contact", "sip:100@pbx.example", "<sip:100@pbx.example>", "<sip:c@192.0.2.1;grp=two>", 2 },
        { "contact", "sip:100@pbx.example", "<sip:100@pbx.example;grp=two>", "<sip:c@192.0.2.1>", 1 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.where) + " " + r.request_uri + " " + r.to + " " + r.contact);
        fixture f;
        set(colines, 2, colines_type, S(""), false, false);
        set(colines, 2, colines_in, S("grp"), false, false);
        set(colines, 2, colines_iv, S("two"), false, false);
        set(colines, 2, colines_ih, S(r.where), false, false);
        EXPECT_EQ(inbound(7, r.request_uri, r.to, r.contact), r.line);
    }
}

// With every line taken the domain is told, when the trunk asks for it,
// with every line and its type.
TEST(ColineAllocation, TheFailureMailListsTheLines)
{
    fixture f;
    set(colines, 1, colines_leg, S("56"), false, false);
    EXPECT_EQ(outbound(7, 1), -1);
    ASSERT_EQ(mails().size(), 1u);
    EXPECT_EQ(mails()[0].domain, 1);
    EXPECT_EQ(mails()[0].setting, SETTING_EMAIL_COLINE_ALLOCATION);
    EXPECT_EQ(mails()[0].subject, "CO-line allocation failed on trunk Carrier A");
    EXPECT_EQ(mails()[0].body, "All lines line1 line2:i are busy. This is a notification email. Do not\r\n"
                               "reply.\r\n");
    // Trunk 9 does not ask for mail.
    EXPECT_EQ(inbound(9, "sip:100@pbx.example"), -1);
    EXPECT_EQ(mails().size(), 1u);
}

// The trunk form's list on trunk 9 (lines line3 "o" and line4 with its
// call): line3 stays with its type cleared, line4 goes with its
// account, line5 is made, then an empty list removes all.
TEST(ColineList, TheTrunkFormKeepsDeletesAndCreates)
{
    fixture f;
    http_session form;
    form.parameters[S("domain")] = S("1");
    str permission;
    EXPECT_EQ(to_std(coline_list_text(9, permission)), "line3:o line4");
    EXPECT_EQ(to_std(permission), "");

    coline_list(9, S("line5:i  line3"), S("100,101"), form);
    std::vector<int> lines = ids_of(find_rows(colines, colines_trunk.name, S("9")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], 3);
    EXPECT_EQ(cell(colines, 3, colines_type), "");
    EXPECT_FALSE(row_exists(colines, 4));
    EXPECT_FALSE(row_exists(users, 7));
    EXPECT_EQ(find_account(1, S("line4")), 0);
    int created = find_account(1, S("line5"));
    ASSERT_NE(created, 0);
    EXPECT_EQ(cell(users, created, users_type), "colines");
    EXPECT_EQ(cell(users, created, users_id), std::to_string(lines[1]));
    EXPECT_EQ(cell(users, created, users_dialog_subscribe), "100,101");
    EXPECT_EQ(cell(users, 6, users_dialog_subscribe), "100,101");
    EXPECT_EQ(cell(colines, lines[1], colines_type), "i");
    EXPECT_EQ(to_std(coline_list_text(9, permission)), "line3 line5:i");
    EXPECT_EQ(to_std(permission), "100,101");
    std::vector<std::string> want = {
        "CO-line line3 already exists",
        "Erasing CO-line line3 from the list",
        "Deleting CO-line line4 (user = 7) from the system",
        "coline line5 is being created, size = 1",
    };
    std::vector<std::string> logged = logged_lines();
    std::vector<std::string> ours;
    for (const std::string& line : logged)
        if (std::find(want.begin(), want.end(), line) != want.end())
            ours.push_back(line);
    EXPECT_EQ(ours, want);

    // Trunk 7's lines are not the business of trunk 9's list.
    coline_list(9, S(""), S(""), form);
    EXPECT_TRUE(resultset_empty(find_rows(colines, colines_trunk.name, S("9"))));
    EXPECT_EQ(find_account(1, S("line3")), 0);
    EXPECT_EQ(find_account(1, S("line5")), 0);
    EXPECT_EQ(resultset_size(find_rows(colines, colines_trunk.name, S("7"))), 2u);
}

// A name that cannot become an account stops the list; lines made
// before it stay. Entries are taken in text order.
TEST(ColineList, AnAccountThatCannotBeMadeStopsTheList)
{
    fixture f;
    http_session form;
    form.parameters[S("domain")] = S("1");
    coline_list(9, S("line9 100 line3 line4"), S(""), form);
    EXPECT_TRUE(was_logged("Could not create CO line 100"));
    EXPECT_EQ(find_account(1, S("line9")), 0);
    EXPECT_EQ(resultset_size(find_rows(colines, colines_trunk.name, S("9"))), 2u);

    coline_list(9, S("line3 line4 line8 :x"), S(""), form);
    EXPECT_NE(find_account(1, S("line8")), 0);
    EXPECT_EQ(resultset_size(find_rows(colines, colines_trunk.name, S("9"))), 3u); // ":x" has no name
}

// The SOAP entry on a scratch store: which envelopes it takes, which
// operations run for which level, the answer that wins, and the limit of
// the web page's route.
#include "web/soap/soap_request.h"

#include <gtest/gtest.h>

#include "calls/messaging/soap_envelope.h"
#include "core/http_session.h"
#include "core/str_literal.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_walk.h"
#include "web/server/web_test_util.h"

namespace {

using web_test::WebTest;

// What one request produced. status starts at 200 because soap_request leaves it to the caller to
// preset, and changes it when an operation answers or the root is refused.
struct outcome {
    int status = 200;
    std::string reason;
    std::string answer;
};

// Sends the body through the entry without a limit, so the session's level alone decides which
// operations may run.
outcome run(http_session& s, const std::string& body)
{
    outcome o;
    str reason, answer;
    soap_request(s, from_std(body), o.status, reason, answer);
    o.reason = to_std(reason);
    o.answer = to_std(answer);
    return o;
}

// The root name is free so that wrong roots can be tried, while the Body inside is fixed and puts
// the given markup where operations are looked for. A prefix such as "soap:" stays undeclared,
// which does not matter as names are compared by their local part.
std::string wrap(const std::string& root_name, const std::string& body)
{
    return "<" + root_name + " xmlns:" + "s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" + body +
           "</s:Body></" + root_name + ">";
}

// The full expected reply, envelope included, for an operation that answers with one row number.
std::string index_answer(const char* element, int id)
{
    return to_std(soap_envelope(from_std(std::string("<sns:") + element + "><Index>" + std::to_string(id) +
                                         "</Index></sns:" + element + ">")));
}

// Supplies sessions of a chosen level and the number of dial_plan rows. That number shows whether
// a DBSet ran, apart from what was answered.
class SoapRequest : public WebTest {
protected:
    // Sets no "user", so the session has account 0 until a test adds one.
    http_session session_of(int level)
    {
        http_session s;
        s.level = level;
        s.variables[S("domain")] = str_from_int(domain);
        return s;
    }
    static int row_count_of_dial_plan()
    {
        int n = 0;
        // Id 0 ends the walk, and for an empty table it comes at once, giving a count of 0.
        for (int id = first(dial_plan); id != 0; id = next_row(dial_plan, id))
            n++;
        return n;
    }
};

TEST_F(SoapRequest, OnlyAnEnvelopeRootIsTaken)
{
    http_session admin = session_of(SESSION_ADMINISTRATOR);
    // Even an empty body is logged as received, since that line is written before the root is
    // looked at.
    run(admin, "");
    EXPECT_TRUE(was_logged("Receive SOAP request via HTTP interface"));
    // DBIndex adds no row, so each accepted envelope gets the same index, 1.
    const std::string op = "<DBIndex><Table>dial_plan</Table></DBIndex>";
    // Case and prefix do not matter but the whole local name does: "Envelopes" and "Body" are
    // refused, and so is a name that starts with a colon.
    static const struct {
        const char* what;
        std::string body;
        bool taken;
    } rows[] = {
        { "prefix", wrap("soap:Envelope", op), true },
        { "no prefix, mixed case", wrap("eNVELOPE", op), true },
        { "prolog and comment first", "<?xml version=\"1.0\"?><!-- x -->" + wrap("e:Envelope", op), true },
        { "longer name", wrap("soap:Envelopes", op), false },
        { "leading colon", wrap(":Envelope", op), false },
        { "other root", wrap("soap:Body", op), false },
        { "no XML", "just text", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Keeps the refusal line of an earlier row from satisfying the search below.
        clear_log();
        outcome o = run(admin, r.body);
        if (r.taken) {
            EXPECT_EQ(o.status, 200);
            EXPECT_EQ(o.reason, "Ok");
            EXPECT_EQ(o.answer, index_answer("DBIndexResponse", 1));
        } else {
            EXPECT_EQ(o.status, 500);
            EXPECT_EQ(o.reason, "Not Implemented");
            EXPECT_EQ(o.answer, "");
            bool said = false;
            // rfind at position 0 tests for a prefix, because the root name that follows differs
            // from row to row.
            for (const std::string& line : logged_lines())
                said = said || line.rfind("SOAP: Unrecognized type ", 0) == 0;
            EXPECT_TRUE(said);
        }
    }
    EXPECT_TRUE(run(admin, wrap("x:Envelopes", op)).answer.empty());
    EXPECT_TRUE(was_logged("SOAP: Unrecognized type x:Envelopes, expect envelope"));
}

// A refused element is no error: the status stays 200 with an empty reason and answer, and the
// unchanged row count shows that DBSet did not run. The element is written "dbset", so the lookup
// without case is used as well.
TEST_F(SoapRequest, AdministrationOperationsNeedAnAdministratorLevel)
{
    const std::string body = wrap("Envelope", "<dbset><Table>dial_plan</Table><Column><Name>name</Name>"
                                              "<Value>p</Value></Column></dbset>");
    static const struct {
        int level;
        bool runs;
    } rows[] = {
        { SESSION_ADMINISTRATOR, true }, { SESSION_ADMIN, true }, { SESSION_DOMAIN, false },
        { SESSION_USER, false },         { SESSION_LOGIN, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.level);
        http_session s = session_of(r.level);
        // Taken anew for each row, as the sessions that may run DBSet leave their rows in the same
        // table.
        int before = row_count_of_dial_plan();
        outcome o = run(s, body);
        EXPECT_EQ(row_count_of_dial_plan(), before + (r.runs ? 1 : 0));
        EXPECT_EQ(o.status, 200);
        EXPECT_EQ(o.reason, r.runs ? "Ok" : "");
        EXPECT_EQ(o.answer.empty(), !r.runs);
    }
}

TEST_F(SoapRequest, EveryOperationRunsAndTheLastAnswerWins)
{
    http_session admin = session_of(SESSION_ADMIN);
    const std::string set = "<sns:DBSet><Table>dial_plan</Table><Column><Name>name</Name><Value>a</Value>"
                            "</Column></sns:DBSet>";
    // wrap puts this Header inside the Body, where it is an element without a table row; the DBSet
    // in it counts as its content and does not run.
    outcome o = run(admin, wrap("Envelope", "<Header><DBSet><Table>dial_plan</Table></DBSet></Header>") +
                               "");
    EXPECT_EQ(o.answer, "");
    // Here the Header is a sibling of the Body and is skipped whole. The Body's DBSet makes row 1,
    // Unknown changes nothing, and DBIndex then answers 2, replacing the answer of DBSet.
    o = run(admin, "<e:Envelope><e:Header><DBSet>" + set + "</DBSet></e:Header><e:Body>" + set +
                       "<Unknown/><x:DBIndex><Table>dial_plan</Table></x:DBIndex></e:Body></e:Envelope>");
    // One row: the Header's operation is not run.
    EXPECT_EQ(row_count_of_dial_plan(), 1);
    EXPECT_EQ(o.answer, index_answer("DBIndexResponse", 2));
    // Adds rows 2 and 3. Both are kept, although the reply tells of row 3 alone.
    o = run(admin, wrap("Envelope", set + set));
    EXPECT_EQ(row_count_of_dial_plan(), 3);
    EXPECT_EQ(o.answer, index_answer("DBSetResponse", 3));
    // Without an operation nothing answers.
    o = run(admin, wrap("Envelope", "<Schedule><Name>100</Name></Schedule><Nothing/>"));
    // This is the preset from outcome, not something an operation has set.
    EXPECT_EQ(o.status, 200);
    EXPECT_EQ(o.reason, "");
    EXPECT_EQ(o.answer, "");
}

// Each entity holds ten references to the one before, so lol9 would grow to 1,000,000,000 copies
// of "lol", or 3,000,000,000 bytes, if it were expanded.
TEST_F(SoapRequest, DeclaredEntitiesAreNeverExpanded)
{
    std::string laughs = "<!DOCTYPE lolz [<!ENTITY lol0 \"lol\">";
    for (int i = 1; i <= 9; i++) {
        std::string ten;
        for (int k = 0; k < 10; k++)
            ten += "&lol" + std::to_string(i - 1) + ";";
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"" + ten + "\">";
    }
    laughs += "]>";
    http_session admin = session_of(SESSION_ADMINISTRATOR);
    outcome o = run(admin, "<?xml version=\"1.0\"?>" + laughs +
                               wrap("Envelope", "<DBSet><Table>dial_plan</Table><Column><Name>name</Name>"
                                                "<Value>&lol9;</Value></Column></DBSet>"));
    EXPECT_EQ(o.status, 200);
    int id = first(dial_plan);
    EXPECT_EQ(o.answer, index_answer("DBSetResponse", id));
    // Stored as the six characters that were sent, since lol9 is not one of the five named
    // entities that are decoded.
    EXPECT_EQ(to_std(get(dial_plan, id, S("name"))), "&lol9;");
}

// Every cut of a request (a client that died mid-send, a broken proxy) is
// answered or refused, never read past its end.
TEST_F(SoapRequest, EveryTruncationIsAnsweredOrRefused)
{
    http_session admin = session_of(SESSION_ADMINISTRATOR);
    // Holds a prolog, a document type, an attribute, an empty element and entities, so that the
    // cuts fall inside each of these kinds of markup.
    const std::string whole = "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY e \"x\">]><s:Envelope a=\"1\"><s:Header/>"
                              "<s:Body><DBSet><Table>dial_plan</Table><Index>3</Index><Column><Name>name</Name>"
                              "<Value>a&amp;b</Value></Column></DBSet><DBSearch><Table>dial_plan</Table>"
                              "<Column><Name>name</Name><Value>a&amp;b</Value></Column></DBSearch></s:Body>"
                              "</s:Envelope>";
    // Runs from the empty body to the whole text, both included. A cut that leaves a usable DBSet
    // can write to the store, so the loop checks the status and not the tables.
    for (size_t n = 0; n <= whole.size(); n++) {
        SCOPED_TRACE(n);
        outcome o = run(admin, whole.substr(0, n));
        EXPECT_TRUE(o.status == 200 || o.status == 500);
    }
    outcome o = run(admin, whole);
    // DBSet writes row 3, as its Index asks. DBSearch comes later in the same Body, finds that row
    // and has the last answer.
    EXPECT_EQ(o.answer, to_std(soap_envelope(S("<sns:DBSearchResponse><Index>3</Index></sns:DBSearchResponse>"))));
}

TEST_F(SoapRequest, ThePageRouteRunsOnlyItsVerbForTheUsersOwnDevice)
{
    int alice = account("100");
    int bob = account("101");
    http_session user = session_of(SESSION_USER);
    // Makes alice the session's account, the one that devices and legs are compared with.
    user.variables[S("user")] = str_from_int(alice);
    http_session admin = session_of(SESSION_ADMINISTRATOR);
    // A call with a leg of alice's, and one without.
    int call = create_row(cobjs, false);
    set(cobjs, call, cobjs_id, S("tag-1"), false, false);
    // Ties tag-1 to alice: the leg holds the call's row number and her account number as text, the
    // two values a ClearCall is checked against.
    int leg = create_row(legs, false);
    set(legs, leg, legs_ref, str_from_int(call), false, false);
    set(legs, leg, legs_ext, str_from_int(alice), false, false);
    // This call gets no leg, so a user may not clear it although it exists.
    int other = create_row(cobjs, false);
    set(cobjs, other, cobjs_id, S("tag-2"), false, false);
    (void)bob;
    soap_request_limit make;
    // Some rows spell the verb "makecall", which shows that the limit compares without case.
    make.operation = S("MakeCall");
    soap_request_limit clear;
    clear.operation = S("ClearCall");
    soap_request_limit pickup;
    pickup.operation = S("DirectedPickup");
    // A user needs both the limit's verb and a device or call of their own. An administrator is
    // freed from the second condition but not from the first, so DBSet is refused under MakeCall.
    // tag-1 is alice's call, yet clearing it under the MakeCall limit fails on the verb alone.
    static const struct {
        const char* what;
        bool admin;
        const soap_request_limit* limit;
        const char* local;
        const char* content;
        bool allowed;
    } rows[] = {
        { "own calling device", false, &make, "makecall", "<callingDevice>100</callingDevice>", true },
        { "own, with a host", false, &make, "MakeCall", "<x:callingdevice>100@pbx.example</x:callingdevice>", true },
        { "another user's device", false, &make, "makecall", "<callingDevice>101</callingDevice>", false },
        { "no device", false, &make, "makecall", "<calledDirectoryNumber>5</calledDirectoryNumber>", false },
        { "another verb", false, &make, "setforwarding", "<device>100</device>", false },
        { "ClearCall under MakeCall", false, &make, "ClearCall", "<callToBeCleared>tag-1</callToBeCleared>", false },
        { "clear own call", false, &clear, "ClearCall", "<callToBeCleared>tag-1</callToBeCleared>", true },
        { "clear another call", false, &clear, "ClearCall", "<callToBeCleared>tag-2</callToBeCleared>", false },
        { "clear a missing call", false, &clear, "ClearCall", "<callToBeCleared>nope</callToBeCleared>", false },
        { "pickup for self", false, &pickup, "DirectedPickup", "<requestingDevice>100</requestingDevice>", true },
        { "pickup for another", false, &pickup, "DirectedPickup", "<requestingDevice>101</requestingDevice>", false },
        { "administrator, any device", true, &make, "makecall", "<callingDevice>101</callingDevice>", true },
        { "administrator, other verb", true, &make, "DBSet", "<Table>dial_plan</Table>", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Asked directly, without an envelope or a level check, so the result is the verdict of
        // the limit alone.
        EXPECT_EQ(soap_limit_allows(r.admin ? admin : user, *r.limit, S(r.local), S(r.content)), r.allowed);
    }
    // Through the entry: an administration element under a page limit
    // carries nothing out, even for an administrator.
    outcome o;
    str reason, answer;
    // DBSet passes the level check here and is stopped by the limit, whose operation is MakeCall.
    // The outputs stay as they were before the call.
    soap_request_limited(admin, from_std(wrap("Envelope", "<DBSet><Table>dial_plan</Table><Column><Name>name</Name>"
                                                          "<Value>p</Value></Column></DBSet>")),
                         &make, o.status, reason, answer);
    EXPECT_EQ(row_count_of_dial_plan(), 0);
    EXPECT_EQ(to_std(answer), "");
}

} // namespace

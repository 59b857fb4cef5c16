// Call control from web clients on call objects and legs made in the
// tables: what each action posts to the server side (NOTIFY talk, dialog
// states with their codes), how it changes the rows, and who may carry it
// out, per row of a table.
#include "web/clients/webclient_call_control.h"

#include <gtest/gtest.h>

#include "calls/control/account_legs.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_objects.h"
#include "calls/control/teardown.h"
#include "calls/messaging/messaging_test_util.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/clients/webclient_test_util.h"
#include "web/webclient_call.h"

namespace {

using messaging_test::inbox_recorder;
using namespace webclient_test;

// One leg to build: account is the row of a user as account() returned it, not the extension
// number, so a201 stands for extension 201. make_call turns 0 into an empty "ext", which is how a
// party without an account looks in the legs table.
struct leg_spec {
    int account;        // "ext"; 0 for a far party
    const char* state;
};

// The tests build their calls directly in the tables, open a client connection, send it one JSON
// action and then compare the posted commands, the changed rows and the log. Accounts 201, 202 and
// 203 exist in each test; calls and connections are made by the tests themselves.
class WebclientCallControl : public WebclientTest {
protected:
    void SetUp() override
    {
        WebclientTest::SetUp();
        a201 = account("201");
        a202 = account("202");
        a203 = account("203");
    }
    // A call object of the domain with its legs; leg "id"s are "p<row>",
    // Call-IDs "c<call>"; the first leg is the main leg.
    int make_call(std::vector<leg_spec> specs, int in_domain = 0)
    {
        // Some tests rely on these fixed values: the caller is 201 whichever accounts have legs,
        // which decides the direction of a CRM entry, and the 42 comes back as its talk time.
        int call = create_row(cobjs, false);
        set(cobjs, call, cobjs_domain, str_from_int(in_domain != 0 ? in_domain : domain), false, false);
        set(cobjs, call, cobjs_from, S("\"201\" <sip:201@pbx.example>"), false, false);
        set(cobjs, call, cobjs_dt, S("42"), false, false);
        // Rows are created in the order of specs, and tests count on that: they reach a far leg as
        // the row of an account's leg plus an offset. All legs of one call share a Call-ID, so a
        // Call-ID names the call and the account has to pick the leg within it.
        for (const leg_spec& s : specs) {
            int leg = create_row(legs, false);
            set(legs, leg, legs_ref, str_from_int(call), false, false);
            set(legs, leg, legs_ext, s.account != 0 ? str_from_int(s.account) : str(), false, false);
            set(legs, leg, legs_id, from_std("p" + std::to_string(leg)), false, false);
            set(legs, leg, legs_cid, from_std("c" + std::to_string(call)), false, false);
            set(legs, leg, legs_state, str_from_cstr(s.state), false, false);
            // Set only while still empty, so later legs don't replace the main leg. Reordering the
            // specs of a test therefore changes which leg an action treats as the main one.
            if (string_is_empty(get(cobjs, call, cobjs_leg)))
                set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        }
        return call;
    }
    // Finds the leg by call and account together. Far parties have an empty "ext", so they can't
    // be found by passing 0; tests take the neighbouring row instead. The result follows the leg's
    // current call object, so look a leg up before an action that moves it.
    int leg_of(int call, int account)
    {
        return find_row2(legs, legs_ref.name, str_from_int(call), legs_ext.name, str_from_int(account));
    }
    // The commands posted: "talk p3 hold", "state p3 486 Busy Here", other codes by number.
    std::vector<std::string> posted(inbox_recorder& r)
    {
        // Draining comes first so that the commands still queued reach the recorder. Taking them
        // empties it, so a second call returns just what was posted since the first.
        r.drain();
        std::vector<std::string> out;
        for (const auto& p : r.take_commands()) {
            // Going through a map makes an absent field read as an empty string, so it shows up as
            // a gap in the compared text instead of ending the test.
            std::map<int, std::string> f(p.values.begin(), p.values.end());
            // Commands of other codes add nothing to the result. An empty list thus means no
            // NOTIFY talk and no dialog state, not that nothing at all was posted.
            if (p.code == WIRE_SEND_NOTIFY_TALK)
                out.push_back("talk " + f[NOTIFY_TALK_LEG] + " " + f[NOTIFY_TALK_EVENT]);
            else if (p.code == WIRE_DIALOG_STATE_SET)
                out.push_back("state " + f[DIALOG_STATE_LEG] + " " + f[DIALOG_STATE_CODE] + " " +
                              f[DIALOG_STATE_REASON]);
        }
        return out;
    }
    std::string id_of(int leg) { return to_std(get(legs, leg, legs_id)); }
    std::string call_text(int call) { return std::to_string(call); }

    int a201 = 0, a202 = 0, a203 = 0;
};

TEST_F(WebclientCallControl, FindAccountLeg)
{
    // Offsets from the first leg: 0 is 201 connected, 1 a far party connected, 2 is 201
    // terminated, 3 a far party ringing, 4 a far party terminated. Looking for the other side
    // gives 3: leg 4 is last but terminated, and leg 1 is live but comes earlier.
    int call = make_call({ { a201, "connected" }, { 0, "connected" }, { a201, "terminated" }, { 0, "ringing" },
                           { 0, "terminated" } });
    int first = leg_of(call, a201);
    struct row {
        int account;
        bool other;
        int want_offset; // from the first leg; -1 none
    } rows[] = {
        { a201, false, 0 },  // the terminated later leg of 201 is skipped
        { a201, true, 3 },   // the last live leg that is not 201's
        { a203, false, -1 },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.account) + (r.other ? " other" : " own"));
        // Row 0 means no leg, so the -1 of the table is turned into 0 here and not added to first.
        EXPECT_EQ(find_account_leg(r.account, first, r.other), r.want_offset < 0 ? 0 : first + r.want_offset);
    }
    // A start leg of 0 and a row number beyond the legs made here both have to give 0 and not some
    // unrelated leg.
    EXPECT_EQ(find_account_leg(a201, 0, false), 0);
    EXPECT_EQ(find_account_leg(a201, first + 99, false), 0);
}

// Each row sends one action and compares the complete list of commands, so an extra command fails
// as well as a missing one. Hold works on the user's own leg and goes by its state: "connected"
// gets "hold", "holding" gets "talk". Accept works on the leg that is not the main one.
TEST_F(WebclientCallControl, HoldAcceptAndWhoMay)
{
    int other_domain = create_row(domains, false);
    // 202 comes first and owns the main leg, so the hold rows for 201 show that the user's own leg
    // is chosen and not simply the main leg.
    int call = make_call({ { a202, "connected" }, { a201, "connected" } });
    int held = make_call({ { a202, "connected" }, { a201, "holding" } });
    int foreign = make_call({ { a202, "connected" }, { 0, "ringing" } }, other_domain);
    int ringing = make_call({ { a202, "connected" }, { 0, "ringing" } });
    // The calls are shared by the rows, so a row must leave their states as it found them; the
    // ringing call, for example, is accepted by its user and again by a domain administrator. The
    // row with a numeric 42 as "id" expects no command, as the ids of the other rows are strings.
    struct row {
        client_kind kind;
        int as_account;
        int in_domain;
        std::string message;
        std::vector<std::string> want;
    } rows[] = {
        { USER, a201, 0, "{\"action\":\"hold-call\",\"id\":\"" + call_text(call) + "\"}",
          { "talk " + id_of(leg_of(call, a201)) + " hold" } },
        { USER, a201, 0, "{\"action\":\"hold-call\",\"id\":\"" + call_text(held) + "\"}",
          { "talk " + id_of(leg_of(held, a201)) + " talk" } },
        { USER, a203, 0, "{\"action\":\"hold-call\",\"id\":\"" + call_text(call) + "\"}", {} },
        { USER, a201, 0, "{\"action\":\"hold-call\",\"id\":42}", {} },
        // The ringing leg answers: the first live leg other than the main one.
        { USER, a202, 0, "{\"action\":\"accept-call\",\"id\":\"" + call_text(ringing) + "\"}",
          { "talk " + id_of(leg_of(ringing, a202) + 1) + " talk" } },
        { DOMAIN_ADMIN, 0, 0, "{\"action\":\"accept-call\",\"id\":\"" + call_text(ringing) + "\"}",
          { "talk " + id_of(leg_of(ringing, a202) + 1) + " talk" } },
        { SYSTEM_ADMIN, 0, 0, "{\"action\":\"accept-call\",\"id\":\"" + call_text(foreign) + "\"}",
          { "talk " + id_of(leg_of(foreign, a202) + 1) + " talk" } },
        { DOMAIN_ADMIN, 0, 0, "{\"action\":\"accept-call\",\"id\":\"" + call_text(foreign) + "\"}", {} },
        { USER, a203, 0, "{\"action\":\"accept-call\",\"id\":\"" + call_text(ringing) + "\"}", {} },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(kind_names[r.kind]) + " " + r.message);
        // A recorder of its own for each row keeps the commands of one row out of the next one's
        // comparison.
        inbox_recorder recorder(false);
        int fd = -1;
        connection& c = client(r.kind, &fd, r.as_account, r.in_domain);
        command(c, r.message);
        EXPECT_EQ(posted(recorder), r.want);
        delete_connection(c.id);
    }
}

// Who clears decides how: the call's own user ends both legs with 486 and the call object is still
// there right afterwards, while an administrator ends them with 600 and the object is gone at
// once. A user without a leg in the call and an administrator of another domain are refused with a
// log line.
TEST_F(WebclientCallControl, ClearCall)
{
    int other_domain = create_row(domains, false);
    struct row {
        const char* name;
        client_kind kind;
        int call_domain;     // 0: the fixture's
        // Goes into the message as "connected". With "false" the call is cleared only if the
        // connection holds a browser entry for it; without one the request is dropped silently,
        // with no refusal logged. The empty string takes the ordinary path.
        const char* connected;
        bool browser_entry;  // the connection's call table holds the main leg's Call-ID
        const char* code;    // the legs' hang-up code; null: nothing happens
        bool gone_at_once;
        bool refused_line;
    } rows[] = {
        { "the owner", USER, 0, "", false, "486", false, false },
        { "a domain administrator", DOMAIN_ADMIN, 0, "", false, "600", true, false },
        { "a system administrator, another domain", SYSTEM_ADMIN, 1, "", false, "600", true, false },
        { "another domain's administrator", DOMAIN_ADMIN, 1, "", false, nullptr, false, true },
        { "a user of another call", USER, 0, "", false, nullptr, false, true },
        { "never answered, not a browser call", USER, 0, "false", false, nullptr, false, false },
        { "never answered browser call", USER, 0, "false", true, "486", false, false },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // logged() looks for a line in the log, so a refusal left from an earlier row would
        // otherwise count for this one.
        clear_log();
        // The row's name selects the owner of the first leg: only "a user of another call" gives
        // it to 202, while the client below acts as 201. Renaming that row without changing the
        // comparison would turn it into a call the user may clear.
        int call = make_call({ { r.kind == USER && std::string(r.name) == "a user of another call" ? a202 : a201,
                                 "connected" },
                               { 0, "connected" } },
                             r.call_domain != 0 ? other_domain : 0);
        int first = to_int(get(cobjs, call, cobjs_leg));
        inbox_recorder recorder(false);
        int fd = -1;
        connection& c = client(r.kind, &fd, a201);
        // The entry is filed under the Call-ID of the main leg and has to exist before the
        // command, since the action finds the browser call through it. Clearing must also remove
        // it, which is checked below.
        if (r.browser_entry) {
            webclient_call& entry = webclient_call_for(c.webrtc_calls, get(legs, first, legs_cid));
            entry.call_id = get(legs, first, legs_cid);
            entry.remote = S("<sip:202@pbx.example>;tag=x");
            entry.local = S("<sip:201@pbx.example>;tag=y");
        }
        command(c, "{\"action\":\"clear-call\",\"id\":\"" + call_text(call) + "\",\"connected\":\"" + r.connected +
                       "\"}");
        std::vector<std::string> states = posted(recorder);
        std::string login = "login" + std::to_string(c.id);
        if (r.code == nullptr) {
            // The streamed text is evaluated only when the expectation fails, so front() is not
            // reached on an empty list.
            EXPECT_TRUE(states.empty()) << states.front();
            EXPECT_TRUE(call_exists(call));
        } else {
            // One state for each of the two legs. It is an ASSERT because the next line reads the
            // first element.
            ASSERT_EQ(states.size(), 2u);
            // Cuts the code out of the text. In "state p12 486 Busy Here" the search starts at 6,
            // behind "state ", finds the space at 9 and takes three characters from 10: "486".
            EXPECT_EQ(states[0].substr(states[0].find(' ', 6) + 1, 3), r.code) << states[0];
            EXPECT_EQ(call_exists(call), !r.gone_at_once);
            EXPECT_TRUE(logged("Request to delete call from " + login + " (127.0.0.1)"));
        }
        // Compared in both directions: the refusal must be logged in the refused rows and must be
        // absent in the others, including the one where nothing happens without a refusal.
        EXPECT_EQ(logged("No permission to clear call from user " + login + " (127.0.0.1)"), r.refused_line);
        if (r.browser_entry) {
            EXPECT_TRUE(c.webrtc_calls.empty());
            EXPECT_TRUE(logged("Erase WebRTC clear-call c" + std::to_string(call)));
        }
        // Moves the test's time on and drains again, so that what the clearing left for later is
        // dealt with in this row and not during the next.
        advance_s(11);
        recorder.drain();
        delete_connection(c.id);
    }
}

// After a transfer the far party's leg is the main leg of the same call object and the user's own
// leg ends with 486. Without a live far party or without a target the main leg stays and nothing
// is posted.
TEST_F(WebclientCallControl, BlindTransfer)
{
    struct row {
        const char* name;
        const char* far_state;
        bool by_call_id; // "blind-transfer2"
        const char* to;
        bool transferred;
    } rows[] = {
        { "by call object", "connected", false, "203", true },
        { "by Call-ID", "connected", true, "203", true },
        { "no live far party", "terminated", false, "203", false },
        { "no target", "connected", false, "", false },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        int call = make_call({ { a201, "connected" }, { a202, r.far_state } });
        // Both legs are looked up before the action, while they certainly still belong to this
        // call.
        int own = leg_of(call, a201), far = leg_of(call, a202);
        inbox_recorder recorder(false);
        int fd = -1;
        connection& c = client(USER, &fd, a201);
        // The same call is named by its row number for "blind-transfer" and by its Call-ID for
        // "blind-transfer2", for example "7" and "c7".
        std::string id = r.by_call_id ? "c" + std::to_string(call) : call_text(call);
        command(c, std::string("{\"action\":\"blind-transfer") + (r.by_call_id ? "2" : "") + "\",\"id\":\"" + id +
                       "\",\"from\":\"x\",\"to\":\"" + r.to + "\"}");
        std::vector<std::string> states = posted(recorder);
        if (r.transferred) {
            EXPECT_EQ(to_int(get(cobjs, call, cobjs_leg)), far);
            ASSERT_FALSE(states.empty());
            // Only the first command is fixed: the user's leg is ended before anything else is
            // posted. What follows for dialling the new target is left open.
            EXPECT_EQ(states[0], "state " + id_of(own) + " 486 Busy Here");
        } else {
            EXPECT_EQ(to_int(get(cobjs, call, cobjs_leg)), own);
            EXPECT_TRUE(states.empty());
        }
        // Another user may not transfer it.
        int fd2 = -1;
        // Runs on the same recorder; the commands of the transfer were already taken from it, so
        // whatever appears now comes from this second client.
        connection& stranger = client(USER, &fd2, a203);
        command(stranger, "{\"action\":\"blind-transfer\",\"id\":\"" + call_text(call) + "\",\"to\":\"202\"}");
        EXPECT_TRUE(posted(recorder).empty());
        delete_connection(stranger.id);
        delete_connection(c.id);
        advance_s(11);
        recorder.drain();
    }
}

// 201 holds 202 in one call and talks to 203 in the other: the transfer
// joins 202 and 203 and ends 201's legs; a call of another user as the
// second Call-ID does nothing.
TEST_F(WebclientCallControl, AttendedTransfer)
{
    // 204 exists only here, as the owner of a call in which 201 has no leg.
    int a204 = account("204");
    struct row {
        const char* name;
        bool second_is_foreign; // the second call is 204's, without 201
        bool transferred;
    } rows[] = { { "both calls the user's", false, true }, { "the second call another user's", true, false } };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        int held = make_call({ { a201, "holding" }, { a202, "connected" } });
        int talking = r.second_is_foreign ? make_call({ { a204, "connected" }, { a203, "connected" } })
                                          : make_call({ { a201, "connected" }, { a203, "connected" } });
        inbox_recorder recorder(false);
        int fd = -1;
        connection& c = client(USER, &fd, a201);
        command(c, "{\"action\":\"att-transfer\",\"id\":\"c" + std::to_string(held) + "\",\"id2\":\"c" +
                       std::to_string(talking) + "\"}");
        std::vector<std::string> states = posted(recorder);
        int far1 = leg_of(held, a202), far2 = leg_of(talking, a203);
        if (r.transferred) {
            EXPECT_FALSE(states.empty());
            // The two far parties end up in one call object.
            EXPECT_EQ(to_std(get(legs, far1, legs_ref)), to_std(get(legs, far2, legs_ref)));
        } else {
            EXPECT_TRUE(states.empty());
            EXPECT_NE(to_std(get(legs, far1, legs_ref)), to_std(get(legs, far2, legs_ref)));
        }
        delete_connection(c.id);
        for (int call : all_rows(cobjs))
            hangup_call(call, 486, S("Busy Here"), true);
        recorder.drain();
    }
}

// A room is an account whose "conferences" row has the type "open". Without a named room the
// highest open one is taken; a named one must itself be open, with no falling back to another. On
// success all calls of the user become conference calls of that room, and the user's leg gets a
// call object of its own.
TEST_F(WebclientCallControl, Conference)
{
    int room_a = account("800", "conferences");
    int room_b = account("801", "conferences");
    struct row {
        const char* name;
        const char* type_a;  // "conferences" "type" of the two rooms
        const char* type_b;
        const char* room;    // member "room"
        int want_room;       // 0: refused
    } rows[] = {
        { "no open room", "", "", "", 0 },
        { "the highest open room", "open", "open", "", 801 },
        { "the only open room", "open", "", "", 800 },
        { "the named room", "open", "open", "800", 800 },
        { "a named room that is not open", "", "open", "800", 0 },
        { "a named account that is no room", "open", "open", "202", 0 },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        clear_log();
        set(conferences, to_int(get(users, room_a, users_id)), conferences_type, str_from_cstr(r.type_a), false, false);
        set(conferences, to_int(get(users, room_b, users_id)), conferences_type, str_from_cstr(r.type_b), false, false);
        // The message names only the first call; the second has to join because it is the user's
        // too. 201 is connected in one and holding in the other, so that the leg to keep and the
        // leg to end can be told apart.
        int first = make_call({ { a201, "connected" }, { a202, "connected" } });
        int second = make_call({ { a201, "holding" }, { a203, "connected" } });
        // Counted just before the action and compared as differences, so rows remaining from
        // earlier don't matter.
        int calls_before = row_count(cobjs), legs_before = row_count(legs);
        inbox_recorder recorder(false);
        int fd = -1;
        connection& c = client(USER, &fd, a201);
        // Remembered now because a successful conference moves this leg to another call object,
        // and a lookup by the first call would no longer lead to it.
        int user_leg = leg_of(first, a201);
        command(c, "{\"action\":\"conference\",\"id\":\"c" + std::to_string(first) + "\",\"room\":\"" + r.room + "\"}");
        std::vector<std::string> states = posted(recorder);
        if (r.want_room == 0) {
            // A refusal must come before any change: the counts, the leg's call object and the
            // posted commands all show that nothing was begun.
            EXPECT_TRUE(logged("App conference: No suitable conference room found"));
            EXPECT_EQ(row_count(cobjs), calls_before);
            EXPECT_EQ(row_count(legs), legs_before);
            EXPECT_TRUE(states.empty());
            EXPECT_EQ(to_int(get(legs, user_leg, legs_ref)), first);
        } else {
            int room = r.want_room == 800 ? room_a : room_b;
            int split = to_int(get(legs, user_leg, legs_ref));
            EXPECT_NE(split, first) << "the user's leg has a call object of its own";
            // Two calls become three call objects: the first keeps 202, the second keeps 203, and
            // the new one takes the connected leg of 201.
            EXPECT_EQ(row_count(cobjs), calls_before + 1);
            for (int call : { first, second, split }) {
                SCOPED_TRACE(call);
                EXPECT_EQ(to_std(get(cobjs, call, cobjs_type)), "conference");
                // The room is stored as the row of its account, not as its number 800 or 801.
                EXPECT_EQ(to_int(get(cobjs, call, cobjs_iu)), room);
            }
            // The far parties and the user's leg are answered; the user's
            // other legs end with 486.
            int far1 = leg_of(first, a202), far2 = leg_of(second, a203), held = leg_of(second, a201);
            // Searches the whole list, so the test doesn't depend on the order in which the legs
            // are answered and ended.
            auto has = [&](const std::string& s) { return std::find(states.begin(), states.end(), s) != states.end(); };
            EXPECT_TRUE(has("state " + id_of(far1) + " 200 Ok"));
            EXPECT_TRUE(has("state " + id_of(far2) + " 200 Ok"));
            EXPECT_TRUE(has("state " + id_of(user_leg) + " 200 Ok"));
            EXPECT_TRUE(has("state " + id_of(held) + " 486 Busy Here"));
        }
        delete_connection(c.id);
        // The conference gathers the user's calls, so one left in progress here would be merged
        // into the next row's conference as well.
        for (int call : all_rows(cobjs))
            hangup_call(call, 486, S("Busy Here"), true);
        recorder.drain();
    }
    // Without any call of the user in progress there is nothing to merge.
    set(conferences, to_int(get(users, room_a, users_id)), conferences_type, S("open"), false, false);
    // Room 800 is open, so the refusal can only come from the calls. The user's own leg is
    // connected, but the far party is terminated, and such a call doesn't count as one in
    // progress.
    int lonely = make_call({ { a201, "connected" }, { 0, "terminated" } });
    int calls_before = row_count(cobjs), legs_before = row_count(legs);
    int fd = -1;
    connection& c = client(USER, &fd, a201);
    clear_log();
    command(c, "{\"action\":\"conference\",\"id\":\"c" + std::to_string(lonely) + "\"}");
    EXPECT_TRUE(logged("App conference: No calls found"));
    EXPECT_EQ(row_count(cobjs), calls_before);
    EXPECT_EQ(row_count(legs), legs_before);
}

TEST_F(WebclientCallControl, MakeCallRecordAndCrm)
{
    int call = make_call({ { a201, "connected" }, { 0, "connected" } });
    struct crm_call {
        std::string key, direction, talk, sub, des, kind;
    };
    // Static because the hook below captures nothing and can only reach a variable that isn't an
    // automatic one. It outlives the test, hence the clear() for repeated runs.
    static std::vector<crm_call> crm;
    crm.clear();
    call_upcalls saved = call_hooks;
    call_hooks.crm_login = [](const str& key, int, int, const str&, const str&, const str&, const str& number,
                              const str& text, const str& direction, const str& talk, const str&, bool,
                              const str& kind) {
        crm.push_back({ to_std(key), to_std(direction), to_std(talk), to_std(number), to_std(text), to_std(kind) });
    };
    struct row {
        int as_account;
        std::string message;
        // A line without a percent sign must be logged with this text. One with a percent sign
        // only asks for some line about dialling or recording, as its numbers are not compared.
        // Null asks that there is none, as for an empty target, the word "pause" or a user who has
        // no leg in the call.
        const char* line; // logged; null: none of the lines below
    } rows[] = {
        { a201, "{\"action\":\"make-call\",\"to\":\"202\"}",
          "Click to dial: Creating new call for user 201 from 202 to 201 failed" },
        { a201, "{\"action\":\"make-call\",\"to\":\"\"}", nullptr },
        { a201, "{\"action\":\"rec-call\",\"id\":\"" + call_text(call) + "\",\"startstop\":\"pause\"}", nullptr },
        { a202, "{\"action\":\"rec-call\",\"id\":\"" + call_text(call) + "\",\"startstop\":\"on\"}", nullptr },
        { a201, "{\"action\":\"rec-call\",\"id\":\"" + call_text(call) + "\",\"startstop\":\"off\"}",
          "The call %d, leg %d recording off" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.message);
        clear_log();
        int fd = -1;
        connection& c = client(USER, &fd, r.as_account);
        command(c, r.message);
        bool any = false;
        // The list of log entries is walked directly, so its mutex is held for the whole loop.
        mutex_lock(log_mutex, "test", 1);
        for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next) {
            std::string text = to_std(n->entry.text);
            any = any || text.rfind("Click to dial", 0) == 0 || text.find("record") != std::string::npos;
        }
        mutex_unlock(log_mutex, "test", 2);
        if (r.line == nullptr) {
            EXPECT_FALSE(any);
        } else if (std::string(r.line).find('%') == std::string::npos) {
            EXPECT_TRUE(logged(r.line));
        } else {
            EXPECT_TRUE(any);
        }
        delete_connection(c.id);
    }

    int fd = -1;
    connection& c = client(USER, &fd, a201);
    // make_call set the caller to 201, the user's own number, so this entry is outbound. Before
    // the next command the caller becomes 100, and the same call is then entered as inbound.
    command(c, "{\"action\":\"add-to-crm\",\"id\":\"" + call_text(call) + "\",\"sub\":\"Offer\",\"des\":\"Called back\"}");
    set(cobjs, call, cobjs_from, S("<sip:100@pbx.example>"), false, false);
    command(c, "{\"action\":\"add-to-crm\",\"id\":\"" + call_text(call) + "\",\"sub\":\"S\",\"des\":\"D\"}");
    int fd2 = -1;
    connection& stranger = client(USER, &fd2, a203);
    // 203 has no leg in the call, so this request must not reach the hook; the count of two below
    // depends on it.
    command(stranger, "{\"action\":\"add-to-crm\",\"id\":\"" + call_text(call) + "\"}");
    // Put back before the assertion, which leaves the test at once on failure and would otherwise
    // leave the replaced hook in place for later tests.
    call_hooks = saved;
    ASSERT_EQ(crm.size(), 2u);
    // Domain row and account row joined by a colon: domain 3 and account 7 give "3:7".
    std::string key = std::to_string(domain) + ":" + std::to_string(a201);
    EXPECT_EQ(crm[0].key, key);
    EXPECT_EQ(crm[0].direction, "Outbound");
    EXPECT_EQ(crm[0].talk, "42");
    EXPECT_EQ(crm[0].sub, "Offer");
    EXPECT_EQ(crm[0].des, "Called back");
    EXPECT_EQ(crm[0].kind, "sf");
    EXPECT_EQ(crm[1].direction, "Inbound");
}

} // namespace

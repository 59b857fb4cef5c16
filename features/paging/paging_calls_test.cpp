// Paging calls on call control's harness: a real "hoots" row, three
// extensions with registrations, a caller's leg, the hoot type registered
// and every other type faked. What the page did is read back from the
// commands it posted (dialog states, plays, stream starts), the legs, the
// armed timers and the log.
#include "features/paging/paging_leg.h"

#include <gtest/gtest.h>

#include "features/paging/paging_test_util.h"


namespace {

using namespace paging_test;
using Paging = PagingFixture;

// Who may page, and what a refused or empty page answers.
TEST_F(Paging, AdmitsByPermissionAndMembers)
{
    static const struct {
        const char* perm;
        const char* mode;
        const char* ext;
        bool from_member; // the caller is 201, else 200 (no member)
        bool outside;     // no caller account at all
        int code;         // 0: the page goes on ("i")
        const char* state;
    } rows[] = {
        { "", "", "201 202 203", true, false, 0, "i" },
        { "", "", "201 202 203", false, false, 403, "n" },
        { "", "multicast", "201", true, false, 403, "n" },
        { "*", "", "201 202 203", false, true, 0, "i" },
        { "2*", "", "201 202 203", false, false, 0, "i" },
        { "3*", "", "201 202 203", false, false, 403, "n" },
        // Nobody left to page: the caller is the only member.
        { "*", "", "201", true, false, 404, "" },
        { "*", "", "nobody", false, false, 404, "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.perm) + "/" + r.mode + "/" + r.ext);
        put(hoots_perm, r.perm);
        put(hoots_mode, r.mode);
        put(hoots_ext, r.ext);
        clear_table(cobjs);
        clear_table(legs);
        caller_call(r.outside ? 0 : r.from_member ? members["201"] : caller);
        h->commands();
        dial();
        std::string ending;
        for (const auto& f : posted(WIRE_DIALOG_STATE_SET))
            if (f.at(DIALOG_STATE_LEG) == "c1" && f.at(DIALOG_STATE_CODE) != "200")
                ending = f.at(DIALOG_STATE_CODE);
        EXPECT_EQ(ending, r.code == 0 ? "" : std::to_string(r.code));
        if (r.code == 0) {
            EXPECT_EQ(state(), r.state);
            EXPECT_EQ(cell(cobjs, call, cobjs_i2), std::to_string(member_legs().size()));
        }
    }
    EXPECT_TRUE(was_logged("Paging: Extension nobody cannot be found in domain pbx.example"));
    EXPECT_TRUE(was_logged("Paging: No registered destinations at this moment"));
}

// Members see the group as caller and callee; a WebRTC-only member is
// left out without a line.
TEST_F(Paging, CallsMembersAsTheGroup)
{
    int web = h->add_extension("204");
    registration(web, "<sip:204@127.0.0.1:5071;transport=ws;wrtc=true>");
    put(hoots_ext, "201 202 203 204");
    put(hoots_perm, "*");
    caller_call(caller);
    h->commands();
    event([](paging_leg& v) { paging_on_dial(v); });
    auto starts = posted(WIRE_START_DIALOG_SET);
    ASSERT_EQ(starts.size(), 3u);
    for (const auto& f : starts) {
        EXPECT_EQ(f.at(START_DIALOG_FROM), "Floor <sip:800@pbx.example>");
        EXPECT_EQ(f.at(START_DIALOG_TO), "Floor <sip:800@pbx.example>");
    }
    EXPECT_EQ(cell(cobjs, call, cobjs_melody), "icom");
    EXPECT_EQ(cell(cobjs, call, cobjs_to), "Floor <sip:800@pbx.example>");
    EXPECT_EQ(cell(cobjs, call, cobjs_i2), "3");
    EXPECT_NE(to_std(describe_call_callbacks(call)).find(" 3"), std::string::npos);
    EXPECT_TRUE(contact_sets_empty(paging_contacts(web)));
}

// The live page: members answer or time out, the start chime plays to
// everyone, the caller's audio goes to each member, the caller's BYE
// plays the end chime, still-ringing members are dropped, each member
// ends when its chime is over and the call object goes with the last leg.
TEST_F(Paging, LivePageRunsThroughItsStates)
{
    put(hoots_perm, "*");
    put(hoots_acturl_settings, "url=http://127.0.0.1/page");
    caller_call(caller);
    dial();
    std::vector<int> m = member_legs();
    ASSERT_EQ(m.size(), 3u);
    h->commands();
    respond(m[0], 180);
    EXPECT_EQ(cell(cobjs, call, cobjs_state), "alerting");
    respond(m[0], 200);
    respond(m[1], 180);
    respond(m[2], 486);
    EXPECT_EQ(state(), "i");
    auto dests = posted(WIRE_CHANGE_RTP_DEST);
    ASSERT_EQ(dests.size(), 1u);
    EXPECT_EQ(dests[0].at(CHANGE_RTP_CONNECT), leg_id(m[0]));
    // 202 still rings: the 3000 ms callback starts the page.
    h->advance_ms(3000);
    EXPECT_EQ(state(), "a");
    auto plays = posted(WIRE_SET_PLAYFILE);
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].at(PLAYFILE_LIST), "audio_moh/page_begin.wav");
    EXPECT_EQ(plays[0].at(PLAYFILE_LEG), "c1," + leg_id(m[0]));
    event([](paging_leg& v) { paging_on_play_end(v); });
    EXPECT_EQ(state(), "s");
    ASSERT_EQ(action_requests().size(), 1u);
    EXPECT_EQ(action_requests()[0].vars["state"], "s");
    // The caller leaves: end chime to the answered member, 202 dropped.
    event([&](paging_leg& v) { paging_on_hangup(v, caller_leg, caller_leg); });
    EXPECT_EQ(state(), "d");
    EXPECT_TRUE(logged_containing("is still ringing. Disconnecting now..."));
    EXPECT_EQ(cell(legs, m[1], legs_state), "terminated");
    plays = posted(WIRE_SET_PLAYFILE);
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].at(PLAYFILE_LIST), "audio_moh/page_end.wav");
    EXPECT_EQ(plays[0].at(PLAYFILE_LEG), leg_id(m[0]));
    event([&](paging_leg& v) { paging_on_other_leg_play_end(v, m[0]); });
    EXPECT_EQ(cell(legs, m[0], legs_state), "terminated");
    // A message waiting meanwhile plays once the last leg is gone.
    int message = create_row(messages, false);
    set(messages, message, messages_user, str_from_int(group), false, false);
    set(messages, message, messages_type, S("page"), false, false);
    set(messages, message, messages_filename, S("recordings/msg1.wav"), false, false);
    set(messages, message, messages_new, S("to_be_played"), false, false);
    for (int leg : call_legs(call))
        remove_leg(call, leg, S("bye"), str());
    EXPECT_EQ(state(), "(gone)");
    resultset calls = find_rows(cobjs, cobjs_iu.name, str_from_int(group));
    ASSERT_EQ(resultset_size(calls), 1u);
    EXPECT_EQ(cell(cobjs, *calls.begin(), cobjs_is), "2r");
    EXPECT_EQ(cell(cobjs, *calls.begin(), cobjs_i3), std::to_string(message));
}

// Without chimes ("announce" "false") the page talks at once and the
// caller's BYE ends the call with 486; the action URL goes once per state.
TEST_F(Paging, WithoutChimesTalksAtOnceAndEndsOnBye)
{
    put(hoots_perm, "*");
    put(hoots_announce, "false");
    put(hoots_acturl_settings, "url=http://127.0.0.1/page");
    set(users, group, users_max_call_duration, S("30"), false, false);
    caller_call(caller);
    dial();
    for (int leg : member_legs())
        respond(leg, 200);
    EXPECT_EQ(state(), "s");
    EXPECT_TRUE(posted(WIRE_SET_PLAYFILE).empty());
    // No chime, no maximum duration.
    EXPECT_EQ(to_std(describe_call_callbacks(call)).find("max-duration"), std::string::npos);
    event([](paging_leg& v) { paging_set_state(v, PAGING_SPEAKING); });
    EXPECT_EQ(action_requests().size(), 1u);
    event([&](paging_leg& v) { paging_on_hangup(v, caller_leg, caller_leg); });
    EXPECT_EQ(state(), "d");
    EXPECT_FALSE(logged_containing("not found for paging"));
    std::string code;
    for (const auto& f : posted(WIRE_DIALOG_STATE_SET))
        if (f.at(DIALOG_STATE_LEG) == "c1")
            code = f.at(DIALOG_STATE_CODE);
    EXPECT_EQ(code, "486");
}

TEST_F(Paging, MaximumDurationEndsThePage)
{
    static const struct {
        const char* seconds;
        bool armed;
    } rows[] = { { "30", true }, { "0", false }, { "-5", false }, { "", false } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.seconds);
        clear_table(cobjs);
        clear_table(legs);
        clear_call_callbacks();
        put(hoots_perm, "*");
        set(users, group, users_max_call_duration, S(r.seconds), false, false);
        caller_call(caller);
        dial();
        for (int leg : member_legs())
            respond(leg, 200);
        event([](paging_leg& v) { paging_on_play_end(v); });
        EXPECT_EQ(state(), "s");
        bool armed = to_std(describe_call_callbacks(call)).find("max-duration 30") != std::string::npos;
        EXPECT_EQ(armed, r.armed);
        if (!armed)
            continue;
        clear_log();
        h->advance_ms(30000);
        EXPECT_TRUE(was_logged("Paging max call duration timeout"));
        EXPECT_EQ(cell(legs, caller_leg, legs_state), "terminated");
    }
}

// Multicast: one stream leg, no member INVITE; the caller's audio goes
// to the stream and the start chime plays on it.
TEST_F(Paging, MulticastStartsOneStream)
{
    put(hoots_mode, "multicast");
    put(hoots_perm, "*");
    put(hoots_ip, "127.0.0.1:40000");
    put(hoots_codec, "PCMU");
    caller_call(caller);
    h->commands();
    event([](paging_leg& v) { paging_on_dial(v); });
    auto starts = posted(WIRE_START_DIALOG_SET);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].at(START_DIALOG_MEDIA_TARGET), "ip:127.0.0.1:40000");
    EXPECT_EQ(starts[0].at(START_DIALOG_TO), "Floor");
    std::string tag = starts[0].at(START_DIALOG_CALL_ID);
    EXPECT_EQ(cell(cobjs, call, cobjs_i1), tag);
    EXPECT_EQ(member_legs().size(), 1u);
    EXPECT_EQ(state(), "a");
    EXPECT_EQ(cell(cobjs, call, cobjs_state), "connected");
}

// Recorded and trigger pages, and a static page without a file.
TEST_F(Paging, RecordedTriggerAndStaticPages)
{
    put(hoots_perm, "*");
    put(hoots_record, "true");
    caller_call(caller);
    dial();
    EXPECT_EQ(state(), "pr");
    event([](paging_leg& v) { paging_on_play_end(v); });
    EXPECT_EQ(state(), "dr");
    resultset rows = find_rows(messages, messages_type.name, S("page"));
    ASSERT_EQ(resultset_size(rows), 1u);
    EXPECT_EQ(cell(messages, *rows.begin(), messages_new), "true");
    auto recordings = posted(WIRE_SET_RECORDING);
    EXPECT_EQ(recordings.size(), 1u);
    // A recording still being made is never played.
    queue_paging_message(group, 0);
    EXPECT_EQ(resultset_size(find_rows(cobjs, cobjs_iu.name, str_from_int(group))), 1u);

    clear_table(cobjs);
    clear_table(legs);
    put(hoots_record, "trigger");
    put(hoots_wavfile, "");
    caller_call(caller);
    dial();
    EXPECT_TRUE(was_logged("Paging: No file defined for playback"));

    clear_table(cobjs);
    clear_table(legs);
    put(hoots_record, "static");
    caller_call(caller);
    dial();
    EXPECT_TRUE(logged_containing("Paging: no static file associated with the paging group"));
    std::string code;
    for (const auto& f : posted(WIRE_DIALOG_STATE_SET))
        if (f.at(DIALOG_STATE_LEG) == "c1")
            code = f.at(DIALOG_STATE_CODE);
    EXPECT_EQ(code, "487");
}

// The static page: chime, file, chime to the members and the caller's
// own phone; the first member leg that plays the list to its end ends
// the call, later answerers hear a cut message.
TEST_F(Paging, StaticPageEndsWithTheFirstMemberThatPlayedIt)
{
    put(hoots_perm, "*");
    put(hoots_record, "static");
    put(hoots_wavfile, "recordings/pag800.wav");
    put(hoots_acturl_settings, "url=http://127.0.0.1/page");
    registration(caller, "<sip:200@127.0.0.1:5072>");
    caller_call(caller);
    dial();
    EXPECT_EQ(state(), "ps1");
    std::vector<int> m = member_legs();
    ASSERT_EQ(m.size(), 4u); // 200 too: "playback" is not "false"
    ASSERT_EQ(action_requests().size(), 1u);
    EXPECT_EQ(action_requests()[0].vars["state"], "ps1");
    h->commands();
    for (int leg : m)
        respond(leg, 200);
    auto plays = posted(WIRE_SET_PLAYFILE);
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].at(PLAYFILE_LIST), "audio_moh/page_begin.wav recordings/pag800.wav audio_moh/page_end.wav");
    event([&](paging_leg& v) { paging_on_other_leg_play_end(v, m[1]); });
    for (int leg : m)
        EXPECT_EQ(cell(legs, leg, legs_state), "terminated");
}

} // namespace

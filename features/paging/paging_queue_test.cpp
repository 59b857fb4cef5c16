// The paging queue, hoot requests, caller announcements and the action
// URL on call control's harness, with the fixture of the paging calls.
#include "features/paging/paging_leg.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "features/mailbox/message_store.h"
#include "features/paging/paging_test_util.h"

namespace {

using namespace paging_test;

// Counts by the same mark as the queue itself, an empty cobjs_leg, but does not stop at the first,
// so a second playback running beside the first would show up.
int playback_calls(int group)
{
    int n = 0;
    for (int c : find_rows(cobjs, cobjs_iu.name, str_from_int(group)))
        if (string_is_empty(get(cobjs, c, cobjs_leg)))
            n++;
    return n;
}

// Compares the whole file text, so a message with several items is found only by its full list.
// The tests also use the 0 to show that a message was deleted or not made.
int message_of(int group, const char* file)
{
    for (int m : find_rows(messages, messages_user.name, str_from_int(group)))
        if (cell(messages, m, messages_filename) == file)
            return m;
    return 0;
}

// Adds the steps that carry a playback from dialling to its end. As the end of a call runs the
// queue, calling play_out again and again walks through the waiting messages.
class Queue : public PagingFixture {
protected:
    // Looked up anew at each use, because every message is played on a call object of its own.
    int the_playback()
    {
        for (int c : find_rows(cobjs, cobjs_iu.name, str_from_int(group)))
            if (string_is_empty(get(cobjs, c, cobjs_leg)))
                return c;
        return 0;
    }
    // Every member answers and the first one plays the list to its end;
    // then the call object finishes (its legs are removed).
    std::string play_out()
    {
        int c = the_playback();
        // A text instead of a failure, so a test can also check that the queue has run empty.
        if (c == 0)
            return "(none)";
        // Goes first because respond hands the handlers a leg's id, which the new legs do not have
        // yet.
        name_legs(c);
        // Takes out the commands posted so far, so the search below sees what the answers cause.
        h->commands();
        for (int leg : member_legs(c))
            respond(leg, 200, c);
        // Keeps the list of the last play command, and stays empty when no answer led to one.
        std::string list;
        for (const auto& f : posted(WIRE_SET_PLAYFILE))
            list = f.at(PLAYFILE_LIST);
        // Needs at least one member leg, as front() on an empty vector is undefined. One leg's end
        // of play stands for the end of the whole page.
        int first = member_legs(c).front();
        event([&](paging_leg& v) { paging_on_other_leg_play_end(v, first); }, c);
        // With its last leg gone the call object ends, and that end starts the next message.
        for (int leg : call_legs(c))
            remove_leg(c, leg, S("bye"), str());
        return list;
    }
};

// Two requests: one playback call, the second message waits for its end.
// A recording waiting ("to_be_played") goes before an older request.
TEST_F(Queue, PlaysOneMessageAtATimeRecordingsFirst)
{
    hoot_request(caller, h->domain, S("800"), S("recordings/a.wav"), false);
    EXPECT_EQ(playback_calls(group), 1);
    // The second request makes its message row but finds the group busy, so the count stays at 1.
    hoot_request(caller, h->domain, S("800"), S("recordings/b.wav"), false);
    EXPECT_EQ(playback_calls(group), 1);
    // Written straight into the table without a run of the queue. It is the newest of the three
    // rows, yet it must be played second: a.wav is already running, then msg9.wav, then b.wav.
    int recording = create_row(messages, false);
    set(messages, recording, messages_user, str_from_int(group), false, false);
    set(messages, recording, messages_type, S("page"), false, false);
    set(messages, recording, messages_filename, S("recordings/msg9.wav"), false, false);
    set(messages, recording, messages_new, S("to_be_played"), false, false);
    EXPECT_EQ(cell(cobjs, the_playback(), cobjs_is), "2r");
    // The requester's address has gone from the temporary call to the message and from there to
    // the playback call.
    EXPECT_EQ(cell(cobjs, the_playback(), cobjs_from), "<sip:200@pbx.example>");
    EXPECT_EQ(play_out(), "audio_moh/page_begin.wav recordings/a.wav audio_moh/page_end.wav");
    // A message's row stays while it plays and is gone once its playback has ended.
    EXPECT_EQ(message_of(group, "recordings/a.wav"), 0);
    EXPECT_EQ(play_out(), "audio_moh/page_begin.wav recordings/msg9.wav audio_moh/page_end.wav");
    EXPECT_EQ(play_out(), "audio_moh/page_begin.wav recordings/b.wav audio_moh/page_end.wav");
    EXPECT_EQ(play_out(), "(none)");
}

// A played "permanent" message keeps its file (the group's own file is
// played again and again); a recording's file goes with its row.
TEST_F(Queue, PermanentFileStaysRecordingFileGoes)
{
    // A real file on disk, so the check below that it still exists means something.
    write_file("recordings/pag800.wav", "page");
    // Here the group itself is the requester, and the request is urgent.
    hoot_request(group, h->domain, S("800"), S("recordings/pag800.wav"), true);
    int message = message_of(group, "recordings/pag800.wav");
    ASSERT_NE(message, 0);
    EXPECT_EQ(cell(messages, message, messages_urgent), "true");
    EXPECT_EQ(cell(messages, message, messages_new), "permanent");
    // Urgent: no chimes.
    EXPECT_EQ(play_out(), "recordings/pag800.wav");
    // The row goes after playing in both cases; what differs is the file. That is checked twice,
    // by the absence of a delete command for it and by the file on disk.
    EXPECT_FALSE(row_exists(messages, message));
    for (const auto& f : posted(WIRE_DELETE_FILE))
        EXPECT_NE(f.at(DELETE_FILE_PATH), "recordings/pag800.wav");
    EXPECT_TRUE(std::filesystem::exists("recordings/pag800.wav"));

    // The other half: a message with the "to_be_played" flag, whose file has to go.
    int recording = new_file_message(group, S("page"), S("recordings/msg5.wav"), S("<sip:200@pbx.example>"),
                                     S("<sip:800@pbx.example>"), S("r@host"));
    set(messages, recording, messages_new, S("to_be_played"), false, false);
    // No call of the group is ending at this point, so the queue has to be run by hand; 0 means no
    // call is to be ignored.
    queue_paging_message(group, 0);
    EXPECT_EQ(play_out(), "audio_moh/page_begin.wav recordings/msg5.wav audio_moh/page_end.wav");
    // Other delete commands may be posted as well, so it is enough that one of them names this
    // file.
    bool deleted = false;
    for (const auto& f : posted(WIRE_DELETE_FILE))
        deleted = deleted || f.at(DELETE_FILE_PATH) == "recordings/msg5.wav";
    EXPECT_TRUE(deleted);
}

// The file becomes a path the server side opens: only prompts and our
// own audio and recording files are taken.
TEST_F(Queue, RefusesFilesOutsideTheAudioFolders)
{
    // Each row is tried twice: on is_paging_file_list directly, and through hoot_request, which
    // must leave one message for a list it takes and none for one it refuses.
    static const struct {
        const char* file;
        bool taken;
    } rows[] = {
        { "recordings/pag800.wav", true },
        { "$a/aa_incoming_anonymous.wav $a/bi_from.wav $a/2.wav", true },
        { "$m/page_begin.wav", true },
        // What spoken numbers hold besides prompts: pauses and tones.
        { "$a/bi_0.wav space5 $a/bi_3.wav dtmf:1:100 $t/ringback.wav", true },
        { "spacex", false },
        { "dtmf:1;rm", false },
        { "audio_en/hello.wav", true },
        { "../x.wav", false },
        { "recordings/../../etc/passwd", false },
        { "/etc/passwd", false },
        { "$a/../../x.wav", false },
        { "$m/ok.wav ../x.wav", false },
        { "x.wav", false },
        { "", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        EXPECT_EQ(is_paging_file_list(S(r.file)), r.taken);
        // Emptied each time so that the count belongs to this row. No playback is ended in the
        // loop, so a message that was taken is still in the table when it is counted.
        clear_table(messages);
        hoot_request(caller, h->domain, S("800"), S(r.file), false);
        EXPECT_EQ(resultset_size(find_rows(messages, messages_user.name, str_from_int(group))) == 1, r.taken);
    }
    clear_log();
    // The file would be accepted; the request fails earlier because 201 is an extension and not a
    // paging group.
    hoot_request(caller, h->domain, S("201"), S("recordings/a.wav"), false);
    EXPECT_TRUE(was_logged("Hoot: 201 Not a paging account"));
}

// Stopped from the web: the message is marked, the playback ends and the
// next run of the queue deletes it.
TEST_F(Queue, StopFromTheWebDeletesAtTheNextRun)
{
    hoot_request(caller, h->domain, S("800"), S("recordings/a.wav"), false);
    int message = message_of(group, "recordings/a.wav");
    int playback = the_playback();
    ASSERT_NE(playback, 0);
    // The hangup does not remove the call object yet, as its legs are still there. The message
    // therefore still has its row and shows the mark.
    stop_paging_from_web(group, message);
    EXPECT_TRUE(was_logged("Web interface requested to stop this paging"));
    EXPECT_EQ(cell(messages, message, messages_new), "marked_for_delete");
    // Removing the legs ends the call, and the queue run that follows finds the mark. With no
    // other message waiting, no new playback starts.
    for (int leg : call_legs(playback))
        remove_leg(playback, leg, S("bye"), str());
    EXPECT_FALSE(row_exists(cobjs, playback));
    EXPECT_FALSE(row_exists(messages, message));
    EXPECT_EQ(playback_calls(group), 0);
}

// Nobody answers in time: each member is given up after 3000 ms, the
// notice goes and the message is deleted.
TEST_F(Queue, UnansweredPlaybackFails)
{
    hoot_request(caller, h->domain, S("800"), S("recordings/a.wav"), false);
    int message = message_of(group, "recordings/a.wav");
    int playback = the_playback();
    ASSERT_NE(playback, 0);
    name_legs(playback);
    // Exactly the delay paging_group_call gives to each leg, so all the members run out of time in
    // this one step.
    h->advance_ms(3000);
    EXPECT_TRUE(was_logged("Paging member timeout: Looks like 201 is on another call"));
    EXPECT_TRUE(was_logged("Paging: No device available for message playback"));
    // The failure notice deletes the message, so the next run cannot pick it again.
    EXPECT_FALSE(row_exists(messages, message));
}

// The group still lists its three extensions, but in this mode one stream leg takes their place.
// The request is stored in the queue like any other; just the dialling differs.
TEST_F(Queue, MulticastPlaysOnTheStreamAndEndsWithIt)
{
    put(hoots_mode, "multicast");
    put(hoots_ip, "127.0.0.1:40000");
    put(hoots_codec, "PCMU");
    // Takes out earlier commands, so the single start command counted below comes from this
    // request.
    h->commands();
    hoot_request(caller, h->domain, S("800"), S("recordings/a.wav"), true);
    int playback = the_playback();
    ASSERT_NE(playback, 0);
    auto starts = posted(WIRE_START_DIALOG_SET);
    ASSERT_EQ(starts.size(), 1u);
    // The setting holds the bare address and port; the "ip:" in front is added when the command is
    // made.
    EXPECT_EQ(starts[0].at(START_DIALOG_MEDIA_TARGET), "ip:127.0.0.1:40000");
    std::vector<int> stream = member_legs(playback);
    ASSERT_EQ(stream.size(), 1u);
    EXPECT_EQ(cell(cobjs, playback, cobjs_is), "2r");
    // The stream has no listener who could hang up, so the end of play has to close its leg, and
    // the message goes with it.
    event([&](paging_leg& v) { paging_on_other_leg_play_end(v, stream[0]); }, playback);
    EXPECT_EQ(cell(legs, stream[0], legs_state), "terminated");
    EXPECT_EQ(message_of(group, "recordings/a.wav"), 0);
}

// One request per state change with the sixteen variables; the location
// ones are empty without a location.
TEST_F(Queue, ActionUrlCarriesTheVariables)
{
    put(hoots_acturl_settings, "url=http://127.0.0.1/page");
    hoot_request(caller, h->domain, S("800"), S("recordings/a.wav"), false);
    // One request for the whole page, although three members are dialled.
    ASSERT_EQ(action_requests().size(), 1u);
    const action_request& r = action_requests()[0];
    EXPECT_EQ(r.vars.size(), 16u);
    EXPECT_EQ(r.vars.at("state"), "2r");
    EXPECT_EQ(r.vars.at("account"), "800");
    EXPECT_EQ(r.vars.at("from"), "200");
    EXPECT_EQ(r.vars.at("to"), "800");
    EXPECT_EQ(r.vars.at("location-city"), "");
    // Ten digits, so the time is in seconds; milliseconds would have thirteen.
    EXPECT_EQ(r.vars.at("epoch").size(), 10u);
    // The group has a location through the domain.
    int place = create_row(locations, false);
    set(locations, place, locations_domain, str_from_int(h->domain), false, false);
    set(locations, place, locations_city, S("Springfield"), false, false);
    set(domains, h->domain, domains_default_location, str_from_int(place), false, false);
    // The first page must end before the next request, or that one would wait in the queue and
    // send nothing.
    play_out();
    hoot_request(caller, h->domain, S("800"), S("recordings/b.wav"), false);
    // The total of 2 also shows that the answers and the end in play_out sent no request of their
    // own.
    ASSERT_EQ(action_requests().size(), 2u);
    EXPECT_EQ(action_requests()[1].vars.at("location-city"), "Springfield");
    clear_log();
    // Called by hand, because the recording hook of the fixture does not report a result.
    hoot_action_url_result(str_from_int(group), 204, str());
    EXPECT_TRUE(was_logged("hoot: ActionURL code 204 for 800"));
}

// First the spoken list alone for each call mode, then announce_caller, which turns such a list
// into a message for group 800.
TEST_F(Queue, AnnouncesCallersByCallMode)
{
    int hunt = h->add_account("600", "hunts");
    // The opening prompt is there in every row. The mode adds the caller, the called party or
    // both, but an anonymous caller adds nothing even with "from".
    static const struct {
        const char* mode;
        const char* from;
        const char* head; // what the list starts with
        bool from_part, to_part;
    } rows[] = {
        { "", "<sip:0301@pbx.example>", "$a/aa_incoming_anonymous.wav", false, false },
        { "from", "<sip:0301@pbx.example>", "$a/aa_incoming_anonymous.wav $a/bi_from.wav ", true, false },
        { "from", "<sip:anonymous@pbx.example>", "$a/aa_incoming_anonymous.wav", false, false },
        { "to", "<sip:0301@pbx.example>", "$a/aa_incoming_anonymous.wav $a/bi_to.wav ", false, true },
        { "fromto", "<sip:0301@pbx.example>", "$a/aa_incoming_anonymous.wav $a/bi_from.wav ", true, true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.mode) + " " + r.from);
        // Leaves just the call added next, so the rows do not influence one another.
        clear_table(cobjs);
        int c = h->add_call("in@host", r.from, "<sip:600@pbx.example>");
        set(cobjs, c, cobjs_iu, str_from_int(hunt), false, false);
        std::string list = to_std(announcement_list(c, h->domain, S(r.mode)));
        // rfind from position 0 gives 0 only when the list starts with this text. For "fromto" the
        // head covers the caller part, and the find for "bi_to" below covers the rest.
        EXPECT_EQ(list.rfind(r.head, 0), 0u) << list;
        EXPECT_EQ(list.find("bi_from") != std::string::npos, r.from_part) << list;
        EXPECT_EQ(list.find("bi_to") != std::string::npos, r.to_part) << list;
    }
    put(hoots_call_mode, "from");
    clear_table(cobjs);
    clear_table(messages);
    // A long number is spoken in groups with pauses between them.
    int first = h->add_call("in1@host", "<sip:03012345678@pbx.example>", "<sip:600@pbx.example>");
    set(cobjs, first, cobjs_iu, str_from_int(hunt), false, false);
    // The first call to 600 is announced at once, as an urgent message, which means without
    // chimes.
    announce_caller(first, S("800"));
    EXPECT_TRUE(was_logged("Call annoucement for 600"));
    resultset made = find_rows(messages, messages_user.name, str_from_int(group));
    ASSERT_EQ(resultset_size(made), 1u);
    EXPECT_EQ(cell(messages, *made.begin(), messages_urgent), "true");
    EXPECT_EQ(cell(messages, *made.begin(), messages_filename).rfind("$a/aa_incoming_anonymous.wav $a/bi_from.wav ", 0),
              0u)
        << cell(messages, *made.begin(), messages_filename);
    // A second call to the same group is not announced unless "all".
    int second = h->add_call("in2@host", "<sip:0302@pbx.example>", "<sip:600@pbx.example>");
    set(cobjs, second, cobjs_iu, str_from_int(hunt), false, false);
    // The first call object is still in the table, so 600 already has a call and this one adds no
    // message.
    announce_caller(second, S("800"));
    EXPECT_TRUE(was_logged("No annoucement for 600 because there is already another call"));
    put(hoots_call_first, "all");
    announce_caller(second, S("800"));
    // Two messages, because the first is still there: its playback has not been ended.
    EXPECT_EQ(resultset_size(find_rows(messages, messages_user.name, str_from_int(group))), 2u);
    // A name that is no paging group: nothing, no line.
    clear_log();
    // 201 exists but is an extension, and "nobody" is no account; both end quietly, unlike in
    // hoot_request, which logs a line.
    announce_caller(second, S("201"));
    announce_caller(second, S("nobody"));
    EXPECT_TRUE(logged_lines().empty());
}

// Account 42 does not have to exist, since the path is made from the number alone.
TEST(PagingPaths, UploadGoesToTheGroupsFile)
{
    EXPECT_EQ(to_std(paging_file_path(42)), "recordings/pag42.wav");
    EXPECT_EQ(to_std(paging_upload_path(42, S("wavfile"))), "recordings/pag42.wav");
    EXPECT_EQ(to_std(paging_upload_path(42, S("other"))), "");
}

} // namespace

// The mailbox and recording codes: the recording targets they build, the
// hand-overs to the mailbox, the prompt-recording dialogue as the caller's
// leg is told it, and the review of call recordings.
#include "features/starcodes/starcode_test_util.h"

#include "core/encoding.h"
#include "features/email/mail_queue.h"

namespace {

using namespace starcode_test;

// Runs star codes as a caller would and checks what they leave behind: the keyword and i1 from the
// matcher alone, or the call row, table cells and leg commands after whole events. A matched code
// leaves a target or state, and later key presses and play ends move that state on, each in a
// fresh view, so progress has to survive in the call row. Reading what the leg heard consumes it,
// so those checks follow the order of the dialogue. One fixture adds groups for prompt recording,
// the other adds rows for reviewing call recordings.
class Recordings : public fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        set(domains, h.domain, domains_mb_enter_pin, S("false"), true, false);
    }
    // A group of the type with its account id and row id.
    int group(const char* name, const char* type)
    {
        int account = h.add_account(name, type);
        // A failed creation is reported but doesn't end the test, so 0 can still be returned to
        // the caller.
        EXPECT_NE(account, 0) << name;
        return account;
    }
    // This is the row in the group's own table, such as attendants, not the account id. Targets
    // carry both: the row as their second word and the account id inside the file name.
    std::string row_of(int account) { return cell(users, account, users_id); }
    std::string id(int account) { return std::to_string(account); }
};

TEST_F(Recordings, RecordingCodeBuildsTheTarget)
{
    int att = group("700", "attendants");
    int ivr = group("710", "ivrnodes");
    int acd = group("720", "acds");
    int hoot = group("730", "hoots");
    group("740", "alerts");
    const struct {
        // A target reads table, row, file, column. For an attendant, "*2" selects att2_<id>.wav
        // and column wf2, while "*7" gives the same general file as no suffix at all. The ivrnodes
        // row ignores its "*3", and the acds row turns "*12" into index 0 but keeps "*4" as 4.
        std::string dialled, keyword, target;
    } rows[] = {
        { "*98700*2", "prerec", "attendants " + row_of(att) + " recordings/att2_" + id(att) + ".wav wf2" },
        { "*98700*7", "prerec", "attendants " + row_of(att) + " recordings/att" + id(att) + ".wav wavfile" },
        { "*98700", "prerec", "attendants " + row_of(att) + " recordings/att" + id(att) + ".wav wavfile" },
        { "*98710*3", "prerec", "ivrnodes " + row_of(ivr) + " recordings/ivr" + id(ivr) + ".wav wavfile" },
        { "*98720*12", "prerec", "acds " + row_of(acd) + " recordings/acd0_" + id(acd) + ".wav wavfile0" },
        { "*98720*4", "prerec", "acds " + row_of(acd) + " recordings/acd4_" + id(acd) + ".wav wavfile4" },
        { "*98730", "prerec", "hoots " + row_of(hoot) + " recordings/pag" + id(hoot) + ".wav wavfile" },
        // Alerts have no announcement file; names of no account, and
        // extensions, are refused.
        { "*98740", "unavail", "" },
        { "*98999", "unavail", "" },
        { "*98101*2", "unavail", "" },
        { "*98*6", "unavail", "" },
        { "*98*00", "unavail", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.dialled);
        EXPECT_EQ(match(r.dialled), r.keyword);
        // Refused codes are checked by keyword alone; their empty target in the table is only a
        // filler.
        if (r.keyword == "prerec") {
            EXPECT_EQ(i1, r.target);
        }
    }
    // The group's "admin" list decides who may record; empty: anybody.
    set(attendants, std::stoi(row_of(att)), attendants_admin, S("2*"), true, false);
    // The caller is extension 100, which "2*" doesn't cover and "1*" does.
    EXPECT_EQ(match("*98700*2"), "unavail");
    set(attendants, std::stoi(row_of(att)), attendants_admin, S("1*"), true, false);
    EXPECT_EQ(match("*98700*2"), "prerec");
    // Another file in the column comes back if the recording is deleted.
    set(attendants, std::stoi(row_of(att)), attendants_wf2, S("audio/mine.wav"), true, false);
    match("*98700*2");
    // Two more words follow when the column already holds a different file: its value if the
    // recording is kept, then its value if it is deleted. Both are URL-encoded, so a space inside
    // a value can't split the target into extra words.
    EXPECT_EQ(i1, "attendants " + row_of(att) + " recordings/att2_" + id(att) + ".wav wf2 " +
                      to_std(url_encode(S(("recordings/att2_" + id(att) + ".wav").c_str()))) + " " +
                      to_std(url_encode(S("audio/mine.wav"))));
}

TEST_F(Recordings, PersonalGreetingTargetsWithAndWithout)
{
    static const struct {
        const char* have;
        const char* with;
        const char* without;
    } rows[] = { { "1 3", "1 2 3", "1 3" }, { "1 2 3", "1 2 3", "1 3" }, { "", "2", "" } };
    // The greeting number is merged in order and never doubled: "1 3" becomes "1 2 3" with the
    // recording and stays "1 3" without it. Starting from "1 2 3", the list without it loses the
    // 2.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.have);
        set_account_setting(caller, S("personal_greetings"), S(r.have));
        EXPECT_EQ(match("*98*2"), "prerec");
        std::vector<std::string> w;
        std::istringstream words(i1);
        for (std::string x; words >> x;)
            w.push_back(x);
        // With no other greeting the last word is empty and the stream yields only five, so
        // padding to six keeps w[5] valid and equal to "".
        w.resize(6);
        EXPECT_EQ(w[0], "extensions");
        EXPECT_EQ(w[1], row_of(caller));
        EXPECT_EQ(w[2], "recordings/personal" + id(caller) + "-2.wav");
        EXPECT_EQ(w[3], "personal_greetings");
        EXPECT_EQ(to_std(url_decode_form(S(w[4].c_str()), false)), r.with);
        EXPECT_EQ(to_std(url_decode_form(S(w[5].c_str()), false)), r.without);
    }
}

TEST_F(Recordings, OwnRecordingsGoToTheMailbox)
{
    static const struct {
        const char* dialled;
        const char* state;
    } rows[] = { { "*98", "greet_prerec" }, { "*98*0", "name_prerec" }, { "*98*9", "rec1" } };
    // Each hand-over turns the call into a mailbox call, so every pass first restores the type and
    // the caller's account before dialling again.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.dialled);
        set(cobjs, call, cobjs_type, S("starcode"), false, false);
        set(cobjs, call, cobjs_iu, str_from_int(caller), false, false);
        process(r.dialled);
        EXPECT_EQ(column(cobjs_type), "mailbox");
        EXPECT_EQ(column(cobjs_is), r.state);
    }
    set_account_setting(caller, S("mb_enable"), S("false"));
    set(cobjs, call, cobjs_type, S("starcode"), false, false);
    // A disabled mailbox also refuses "*98*2", which otherwise gives a prompt-recording target.
    EXPECT_EQ(match("*98*0"), "unavail");
    EXPECT_EQ(match("*98*2"), "unavail");
}

// Another extension's mailbox is entered as a caller: its greeting plays
// and only its PIN opens the messages.
TEST_F(Recordings, AnotherMailboxIsEnteredAsACaller)
{
    process("*97101");
    EXPECT_EQ(column(cobjs_type), "mailbox");
    // The call's account changes from the caller to the mailbox owner, which is why it is put back
    // before the next codes are matched.
    EXPECT_EQ(column(cobjs_iu), std::to_string(other));
    EXPECT_NE(column(cobjs_is), "ask_pin");
    EXPECT_NE(column(cobjs_is), "main_menu");
    set(cobjs, call, cobjs_type, S("starcode"), false, false);
    set(cobjs, call, cobjs_iu, str_from_int(caller), false, false);
    set_account_setting(other, S("mb_enable"), S("false"));
    // Another's disabled mailbox answers not_allowed, whereas the caller's own recording codes
    // answer unavail.
    EXPECT_EQ(match("*97101"), "not_allowed");
    // A name that is no extension: the caller's own mailbox.
    EXPECT_EQ(match("*97700"), "mailbox");
    EXPECT_EQ(match("*97"), "mailbox");
}

TEST_F(Recordings, PromptRecordingKeepsOrDeletesTheFile)
{
    int att = group("700", "attendants");
    int row = std::stoi(row_of(att));
    std::string file = "recordings/att2_" + id(att) + ".wav";
    process("*98700*2");
    EXPECT_EQ(column(cobjs_is), "prerec");
    EXPECT_EQ(heard(), said{ "$a/mb_record_greet_start.wav" });
    key("5");  // keys never touch the target
    // Play ends drive the dialogue: the first moves from the introduction to the beep, the second
    // from the beep to recording.
    played_out();
    EXPECT_EQ(heard(), said{ "$m/mb_beep.wav" });
    played_out();
    EXPECT_EQ(column(cobjs_is), "record");
    said started = heard();
    EXPECT_NE(std::find(started.begin(), started.end(), "rec"), started.end());
    // The column names the new file as soon as recording starts, before the caller has chosen to
    // keep it; deleting has to undo this.
    EXPECT_EQ(cell(attendants, row, attendants_wf2), file);
    key("#");
    EXPECT_EQ(column(cobjs_is), "review_rec1");
    said reviewed = heard();
    // The recording must stop before the review prompt is queued, hence the checks on both ends of
    // the list.
    EXPECT_EQ(reviewed.front(), "rec-stop");
    EXPECT_EQ(reviewed.back(), "$a/mb_record_name_verify.wav");
    key("1");
    EXPECT_EQ(heard(), said{ file });
    // It takes two play ends after the replay before the state is checked; the review must then
    // still be open for another key.
    played_out();
    played_out();
    EXPECT_EQ(column(cobjs_is), "review_rec1");
    key("4");
    EXPECT_EQ(column(cobjs_is), "deleted");
    // The column was empty before this recording, so deletion leaves it empty instead of bringing
    // back an older file.
    EXPECT_EQ(cell(attendants, row, attendants_wf2), "");
    EXPECT_EQ(heard().back(), "$a/mb_message_deleted.wav");
    played_out();
    EXPECT_EQ(heard(), said{ "486" });
    // "2" keeps it.
    process("*98700*2");
    played_out();
    played_out();
    // The keys are sent as two separate events: "#" ends the recording and "2" then answers the
    // review.
    key("#2");
    EXPECT_EQ(column(cobjs_is), "rec_fin");
    EXPECT_EQ(cell(attendants, row, attendants_wf2), file);
}

class Review : public fixture {
protected:
    // Adds a recording owned by the caller with its read mark left unset, which counts as unread.
    // The time is the same for every row, so the order the tests expect follows creation, not the
    // time.
    int recording(const char* file, const char* cdr_id)
    {
        int row = paged_create_row(recs, false);
        paged_set(recs, row, recs_e.name, str_from_int(caller), false);
        paged_set(recs, row, recs_f.name, S(file), false);
        paged_set(recs, row, recs_c.name, S(cdr_id), false);
        paged_set(recs, row, recs_t.name, S("1611841507.000"), true);
        return row;
    }
    // Plays the introduction out: the review is at its first recording.
    void start()
    {
        process("*58");
        for (int i = 0; i < 3; i++)
            played_out();
    }
    // The row under review as text; "0" means the list has ended.
    std::string current() { return column(cobjs_i2); }
};

TEST_F(Review, NewestFirstThenOlderUnreadOnes)
{
    set_account_setting(caller, S("playrec"), S("*"));
    int a = recording("recordings/a.wav", "c1");
    int b = recording("recordings/b.wav", "c2");
    int c = recording("recordings/c.wav", "c3");
    start();
    EXPECT_EQ(column(cobjs_is), "rec_play2");
    EXPECT_EQ(current(), std::to_string(c));
    // The end of a recording marks it read and goes on to the next older.
    played_out();
    played_out();
    EXPECT_EQ(cell(recs, c, recs_s), "r");
    EXPECT_EQ(current(), std::to_string(b));
    // "#" marks read too; from the row just left the next older is a.
    key("#");
    EXPECT_EQ(cell(recs, b, recs_s), "r");
    EXPECT_EQ(current(), std::to_string(a));
    // "*" on the newest unread: nothing newer, the end of the list.
    key("*");
    // Both newer rows, b and c, are already marked read, so nothing unread lies above a.
    EXPECT_EQ(current(), "0");
    EXPECT_EQ(heard().back(), "$a/mb_end_of_message.wav");
    played_out();
    EXPECT_EQ(heard(), said{ "space50" });
    played_out();
    EXPECT_EQ(heard(), said{ "486" });
    // "8" marks unread again.
    paged_set(recs, b, recs_s.name, S("r"), true);
    start();
    // Since b and c are read, the review opens at a, which also shows that "*" did not mark it
    // read.
    EXPECT_EQ(current(), std::to_string(a));
    key("8");
    EXPECT_EQ(cell(recs, a, recs_s), "");
}

TEST_F(Review, SpeedKeysAndTheFollowUpMail)
{
    set_account_setting(caller, S("playrec"), S("*"));
    // The call record and the recording share the id "c9", through which the mail finds the
    // parties, domain and start time.
    int record = paged_create_row(cdr, false);
    paged_set(cdr, record, cdr_i.name, S("c9"), false);
    paged_set(cdr, record, cdr_f.name, S("<sip:+4930123@pbx.example>"), false);
    paged_set(cdr, record, cdr_t.name, S("<sip:100@pbx.example>"), false);
    paged_set(cdr, record, cdr_d.name, str_from_int(h.domain), false);
    paged_set(cdr, record, cdr_t0.name, S("1611841507"), true);
    int r = recording("recordings/x.wav", "c9");
    start();
    heard();
    static const struct {
        char key;
        const char* speed;
    } speeds[] = { { '3', "2" }, { '3', "3" }, { '3', "4" }, { '2', "1" }, { '2', "0" },
                   { '1', "-1" }, { '1', "-2" } };
    // The rows build on each other because the speed stays in the call row. "3" adds one and "1"
    // subtracts one, while "2" takes 4 back to 1 and, pressed again at 1, gives 0.
    for (const auto& s : speeds) {
        SCOPED_TRACE(s.key);
        key(std::string(1, s.key));
        EXPECT_EQ(column(cobjs_i3), s.speed);
    }
    // The fixture marks the mail connection as busy, so a new mail stays in the table and can be
    // counted as a difference.
    int before = mails();
    key("6");
    EXPECT_EQ(mails(), before + 1);
    EXPECT_EQ(cell(recs, r, recs_s), "r");
    email_message m;
    load_next_email(m, S("mail.example.com"));
    std::string body = to_std(base64_decode(m.body));
    // The start is the call record's time written out in UTC: 1611841507 is 28 January 2021,
    // 13:45:07.
    EXPECT_EQ(body, "From: <sip:+4930123@pbx.example>\r\nTo: <sip:100@pbx.example>\r\n"
                    "Domain: pbx.example\r\nStart: 20210128134507\r\n");
    bool subject = false;
    // Only header values are compared, so the text is accepted under whichever header carries it.
    for (const str_pair& p : m.headers)
        subject = subject || to_std(p.second) == "Follow-up on recording";
    EXPECT_TRUE(subject);
    // The permission list decides, for the own recordings and another's.
    EXPECT_EQ(match("*58101"), "rec_play1");
    set_account_setting(caller, S("playrec"), S("102"));
    // A list naming only 102 refuses 101, and an empty list refuses even the caller's own
    // recordings.
    EXPECT_EQ(match("*58101"), "not_allowed");
    set_account_setting(caller, S("playrec"), S(""));
    EXPECT_EQ(match("*58"), "not_allowed");
}

} // namespace

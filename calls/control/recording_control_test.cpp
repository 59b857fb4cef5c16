// Recording decisions: file names from the pattern (caller text kept inside
// its folder), automatic recordings and the client matter code completing
// their names, and the record keys that mute, resume, start and stop.
#include "calls/control/recording_control.h"

#include <gtest/gtest.h>

#include <ctime>

#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "calls/recording_entry.h"
#include "core/setting_names.h"

using namespace control_test;

namespace {

// Gives the first value posted under the code. A code that is absent and one posted with an empty
// value both read as "", so a check against "" can't tell them apart.
std::string field(const messaging_test::posted& p, int code)
{
    for (const auto& [c, v] : p.values)
        if (c == code)
            return v;
    return "";
}

// The virtual clock's time in GMT in the layout given to strftime.
std::string gmt(const char* layout)
{
    // The virtual clock counts milliseconds and time_t counts seconds. Expected texts come from
    // this clock rather than the system's, so they can be compared exactly with what the code
    // under test produces.
    time_t t = static_cast<time_t>(virtual_clock::wall() / 1000);
    struct tm parts;
    gmtime_r(&t, &parts);
    // The longest layout used in these tests, the full date with time, needs 19 characters and the
    // closing NUL. A layout that outgrew the buffer would leave its contents undefined.
    char text[64];
    strftime(text, sizeof text, layout, &parts);
    return text;
}

// Sets up one call from 200 to extension 100 with two legs: "300" (caller@host) is the calling
// side and "301" (callee@host) the called one. Neither leg has its extension set, so a test of the
// record keys must set legs_ext itself.
class Recording : public ::testing::Test {
protected:
    harness h;
    int ext = 0;
    int call = 0;
    int caller = 0;
    int callee = 0;

    void SetUp() override
    {
        ext = h.add_extension("100");
        call = h.add_call("r@host", "\"Ann\" <sip:200@pbx.example;user=phone>",
                          "<sip:100@pbx.example;user=phone>");
        caller = create_leg(true, S("300"), S("caller@host"), S("<sip:200@pbx.example;user=phone>"),
                            S("<sip:100@pbx.example;user=phone>"), call, false);
        callee = create_leg(false, S("301"), S("callee@host"), S("<sip:200@pbx.example;user=phone>"),
                            S("<sip:100@pbx.example;user=phone>"), call, false);
        set(cobjs, call, cobjs_leg, str_from_int(caller), false, false);
        // Reading the commands also removes them, so whatever the setup posted is dropped here and
        // each test counts only what it caused itself.
        h.commands();
    }
};

TEST_F(Recording, FormatFromTheCompressSetting)
{
    // The last row shows that a value without a special meaning passes through as the format's own
    // name.
    static const struct { const char* setting; const char* format; } rows[] = {
        { "true", "gsm" }, { "false", "linear" }, { "", "linear" }, { "linear2", "linear2" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.setting);
        ctrl_write_registry(SETTING_RECORD_COMPRESS, S(r.setting), false);
        EXPECT_EQ(to_std(recording_format()), r.format);
    }
    ctrl_write_registry(SETTING_RECORD_COMPRESS, S("false"), false);
}

// Expands one pattern per row and compares the whole name. The rows cover the codes in both letter
// cases, the effect of direction, empty values, and caller text that tries to leave its folder.
TEST_F(Recording, FileNamesFromThePattern)
{
    set(domains, h.domain, domains_rec_custid, S("C7"), false, false);
    set(domains, h.domain, domains_rec_siteid, S("S9"), false, false);
    std::string date = gmt("%Y%m%d"), time = gmt("%H%M%S");
    // The wanted texts are fixed while the time is not, so a row writes "@" and a letter where a
    // time value belongs and the loop fills it in. In "$$-$q-$" the doubled sign gives one "$",
    // while the unknown code and the lone sign at the end give nothing, which leaves "$--". In
    // "../../x" each of the six dots and slashes becomes "_", so "______x" stays one name below
    // "recordings/".
    static const struct {
        const char* pattern;
        const char* direction;
        const char* from;
        const char* name;
        const char* cmc;
        // When true, "$k" and "$s" come out empty although the domain has both values, and
        // "$k/$s.wav" shrinks to "/.wav" because the pattern's own slash stays.
        bool omit;
        std::string want;
    } rows[] = {
        { "$r/$o/$a/$d-$t-$i-$n.wav", "i", "200", "", "", false, "recordings/pbx.example/100/@D-@T-i-200.wav" },
        { "$p|$P", "i", "200", "", "", false, "200|200" },
        { "$p", "o", "200", "", "", false, "100" },
        { "$u-$n", "o", "200", "", "", false, "100-200" },
        { "$k/$s/$K", "i", "", "", "", false, "C7/S9/C7" },
        { "$k/$s.wav", "i", "", "", "", true, "/.wav" },
        { "a-$x.wav", "i", "", "", "", false, ".wav" },   // the dash goes with the empty name
        { "$a-$x.wav", "i", "", "", "", false, "100.wav" },
        { "$a-$X.wav", "i", "", "bob", "", false, "100-bob.wav" },
        { "$b$B$e$E", "i", "", "", "", false, "@M@M@M@M" },
        { "$y-$m-$w $h", "i", "", "", "", false, "@Y-@m-@W @H" },
        { "$g", "i", "", "", "", false, "@G" },
        { "$c/$C", "i", "", "", "", false, "%cmc%/%cmc%" },
        { "$c", "i", "", "", "4711", false, "4711" },
        { "$l", "i", "", "", "", false, "cid@host" },
        { "$$-$q-$", "i", "", "", "", false, "$--" },
        // Caller text stays one name inside its folder.
        { "$r/$n.wav", "i", "../../x", "", "", false, "recordings/______x.wav" },
        { "$r/$n.wav", "i", ".hidden\\a\tb", "", "", false, "recordings/_hidden_a_b.wav" },
        { "$r/$c.wav", "i", "", "", "../etc", false, "recordings/___etc.wav" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.pattern + std::string(" ") + r.from);
        std::string want = r.want;
        // Replaces each occurrence of a two-character code. The search starts over from the front
        // after every replacement, so a value that contained its own code would never let the loop
        // end.
        auto put = [&want](const char* code, const std::string& value) {
            for (size_t at; (at = want.find(code)) != std::string::npos;)
                want.replace(at, 2, value);
        };
        put("@D", date);
        put("@T", time);
        // Case matters in these codes: "@M" is the minute and "@m" the month. "@W" takes the day
        // of the month, which is what "$w" expands to.
        put("@M", gmt("%M"));
        put("@Y", gmt("%Y"));
        put("@m", gmt("%m"));
        put("@W", gmt("%d"));
        put("@H", gmt("%H"));
        put("@G", gmt("%Y-%m-%dT%H:%M:%S"));
        // The to party is "100", the zone GMT and the call id "cid@host" in every row; GMT has to
        // match the zone in which gmt() builds the expected values.
        EXPECT_EQ(to_std(recording_file_name(S(r.pattern), h.domain, ext, S(r.direction), S(r.from), S("100"),
                                             S("GMT"), S(r.cmc), S("cid@host"), S(r.name), r.omit)),
                  want);
    }
    // One value never grows past the cap.
    std::string long_user(500, 'u');
    str name = recording_file_name(S("$r/$n"), h.domain, ext, S("i"), from_std(long_user), S(""), S("GMT"),
                                   S(""), S(""), S(""), false);
    // "recordings/" takes 11 characters and the 500 letters are cut to 100, so the name is 111
    // long.
    EXPECT_EQ(string_length(name), 11 + RECORDING_VALUE_MAX);
}

TEST_F(Recording, LocalTimeIsFilledOnce)
{
    str text;
    fill_local_time(text, S("GMT"));
    // strftime counts weekdays from 0 for Sunday while the filled text counts from 1, hence the
    // added one: Sunday is 1 and Saturday 7.
    EXPECT_EQ(to_std(text), gmt("%Y %m %d %H:%M:%S ") + std::to_string(std::stoi(gmt("%w")) + 1));
    str kept = S("keep");
    fill_local_time(kept, S("GMT"));
    EXPECT_EQ(to_std(kept), "keep");
}

// An automatic recording whose name waits for the client matter code:
// started with the short name, renamed to the full one, and completed when
// the code comes.
TEST_F(Recording, AutomaticRecordingAndTheLateCode)
{
    // "$k" makes the name with ids differ from the one without, which is what causes a rename
    // after the start. The pattern has no time codes, so a later start builds the same name again.
    ctrl_write_registry(SETTING_RECORD_LOCATION, S("$r/$k$o/$a-$c-$x.wav"), false);
    set(domains, h.domain, domains_rec_custid, S("K1-"), false, false);
    set(domains, h.domain, domains_rec_message, S("true"), false, false);
    int agent = h.add_extension("207");
    // The account and the extension are different users here, so the entry's group and extension
    // can be told apart below, and "$x" becomes 207.
    start_call_recording(call, callee, ext, S("i"), agent, true);
    std::vector<messaging_test::posted> sent = h.commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].code, 75);
    EXPECT_EQ(field(sent[0], 19), "callee@host");
    // The brief name leaves out the "K1-" of "$k"; both names keep "%cmc%" because the call has no
    // code yet.
    std::string brief = "recordings/pbx.example/100-%cmc%-207.wav";
    std::string full = "recordings/K1-pbx.example/100-%cmc%-207.wav";
    EXPECT_NE(messaging_test::describe(sent[0]).find(brief), std::string::npos);
    EXPECT_NE(messaging_test::describe(sent[0]).find("bi_recording.wav"), std::string::npos);
    // The second command carries the full name for the same leg, so the recording that began under
    // the brief name goes on under the full one.
    EXPECT_EQ(sent[1].code, 5);
    EXPECT_EQ(field(sent[1], 19), "callee@host");
    EXPECT_NE(messaging_test::describe(sent[1]).find(full), std::string::npos);
    std::vector<recording_entry> list;
    recording_list_json(get(legs, callee, legs_reci), list);
    // Two commands went out but the leg keeps one entry, and it holds the full name. A repeated
    // start is recognised by that name.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(to_std(list[0].filename), full);
    EXPECT_EQ(to_std(list[0].id), "tape");
    EXPECT_EQ(to_std(list[0].codec), "linear");
    EXPECT_EQ(list[0].extension, agent);
    EXPECT_EQ(list[0].group, ext);
    EXPECT_EQ(list[0].automatic, 1);
    EXPECT_EQ(string_length(list[0].start), 16);
    EXPECT_TRUE(was_logged("The call " + std::to_string(call) + ", leg " + std::to_string(callee) +
                           " is being recorded at " + full));

    // The same file again: nothing.
    start_call_recording(call, callee, ext, S("i"), agent, true);
    EXPECT_TRUE(h.commands().empty());

    // The slash is deliberate: the call keeps the code as typed, "12/34", while the file name gets
    // "12_34", so the code can't add a folder.
    set_client_matter_code(call, S("12/34"));
    EXPECT_EQ(cell(cobjs, call, cobjs_cmc), "12/34");
    sent = h.commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, 5);
    // This rename names the leg by "301", whereas the commands sent at the start carried
    // "callee@host".
    EXPECT_EQ(field(sent[0], 19), "301");
    std::string completed = "recordings/K1-pbx.example/100-12_34-207.wav";
    EXPECT_NE(messaging_test::describe(sent[0]).find(completed), std::string::npos);
    list.clear();
    recording_list_json(get(legs, callee, legs_reci), list);
    EXPECT_EQ(to_std(list[0].filename), completed);
    set_client_matter_code(call, S("99"));
    EXPECT_TRUE(h.commands().empty()); // nothing waits for a code any more
    ctrl_write_registry(SETTING_RECORD_LOCATION, S("$r/$o/$a/$d-$t-$i-$n.wav"), false);
}

TEST_F(Recording, HotelRoomsAndNoPattern)
{
    // The extension's own row is reached through the user's id; ext itself is a row of users.
    int row = to_int(get(users, ext, users_id));
    set(extensions, row, extensions_euse, S("hotel"), false, false);
    start_call_recording(call, callee, ext, S("i"), 0, false);
    EXPECT_TRUE(h.commands().empty());
    EXPECT_EQ(cell(legs, callee, legs_reci), "");
    set(domains, h.domain, domains_roomrec, S("true"), false, false);
    start_call_recording(call, callee, ext, S("i"), 0, false);
    // The domain has neither a customer nor a site id here, so leaving them out changes nothing
    // and no rename follows the start.
    EXPECT_EQ(h.commands().size(), 1u); // short and full name agree
    ctrl_write_registry(SETTING_RECORD_LOCATION, S(""), false);
    // Uses the caller's leg, which records nothing yet. On the callee's leg a missing command
    // could also come from the check for a file already being recorded.
    start_call_recording(call, caller, ext, S("o"), 0, false);
    EXPECT_TRUE(h.commands().empty());
    ctrl_write_registry(SETTING_RECORD_LOCATION, S("$r/$o/$a/$d-$t-$i-$n.wav"), false);
}

// Walks one leg through its modes in sequence: muted, resumed, recording on its own, stopped. Each
// step starts from the mode the one before it left, so the order of the calls matters.
TEST_F(Recording, RecordKeysMuteResumeStartAndStop)
{
    set(legs, caller, legs_ext, str_from_int(ext), false, false);
    // Being static, the counter can be used in the lambda without a capture. It also outlives the
    // test, so it is set to zero before use to make the names start at msg-1 on every run.
    static int message_count;
    message_count = 0;
    // Stands in for the creation of a message: it returns a new messages row, and that row's file
    // name is where the ad-hoc recording has to go.
    call_hooks.new_recording_message = [](int, int, const str&, const str&) {
        int row = create_row(messages, false);
        set(messages, row, messages_filename, from_std("recordings/msg-" + std::to_string(++message_count) + ".wav"),
            false, false);
        return row;
    };
    // Another leg records automatically: "off" mutes every leg.
    set(legs, callee, legs_reci, S("[{\"id\":\"tape\",\"filename\":\"f\"}]"), false, false);
    // The key comes from leg 300 while the automatic recording belongs to 301. The mode is noted
    // on the leg that pressed, but both legs get the command.
    call_record_control(S("300"), S("off"));
    EXPECT_EQ(cell(legs, caller, legs_rm), "mute");
    std::vector<messaging_test::posted> sent = h.commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].code, 70);
    EXPECT_EQ(field(sent[0], 19), "300");
    EXPECT_EQ(field(sent[1], 19), "301");
    EXPECT_TRUE(was_logged("The call " + std::to_string(call) + ", leg " + std::to_string(caller) + " mute"));
    call_record_control(S("300"), S("on"));
    EXPECT_EQ(cell(legs, caller, legs_rm), "");
    // Resuming reaches both legs again, just as muting did. It starts no ad-hoc recording, because
    // the first "on" after a mute only clears the mute.
    EXPECT_EQ(h.commands().size(), 2u);
    EXPECT_TRUE(was_logged("The call " + std::to_string(call) + ", leg " + std::to_string(caller) + " un-mute"));

    // "on" twice: two message files, one mode.
    call_record_control(S("300"), S("on"));
    call_record_control(S("300"), S("on"));
    // The second "on" starts another file, but the word is not added to the mode twice.
    EXPECT_EQ(cell(legs, caller, legs_rm), "adhoc");
    sent = h.commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].code, 75);
    EXPECT_NE(messaging_test::describe(sent[0]).find("recordings/msg-1.wav"), std::string::npos);
    EXPECT_NE(messaging_test::describe(sent[1]).find("recordings/msg-2.wav"), std::string::npos);
    EXPECT_NE(messaging_test::describe(sent[1]).find("gsm"), std::string::npos);
    // "off" with its own recording running stops it.
    call_record_control(S("300"), S("off"));
    EXPECT_EQ(cell(legs, caller, legs_rm), "");
    sent = h.commands();
    // One command stops the leg's own recording. The mode ends up empty and not "mute", so the
    // automatic recording on the other leg goes on.
    ASSERT_EQ(sent.size(), 1u);
    // Starting and stopping use the same command code, so the log line below is what shows that
    // this was a stop.
    EXPECT_EQ(sent[0].code, 75);
    EXPECT_TRUE(was_logged("The call " + std::to_string(call) + ", leg " + std::to_string(caller) + " recording off"));
    // Both words at once are kept in order.
    set(legs, caller, legs_rm, S("mute  adhoc"), false, false);
    // "status" is neither "on" nor "off", so no command goes out, yet the mode is written back
    // tidied: the doubled space is gone and "adhoc" comes first.
    call_record_control(S("300"), S("status"));
    EXPECT_EQ(cell(legs, caller, legs_rm), "adhoc mute");
    EXPECT_TRUE(h.commands().empty());

    // Leg 301 has no extension set, so the key has no effect on it, not even an error.
    call_record_control(S("301"), S("on")); // not an extension's leg
    EXPECT_TRUE(h.commands().empty());
    call_record_control(S("999"), S("on"));
    EXPECT_TRUE(was_logged("Record: Call 999 not found"));
}

TEST_F(Recording, NoticeFileByDomain)
{
    // With the domain's setting not filled in there is no notice; it has to be "true" to get one.
    EXPECT_EQ(to_std(recording_notice_file(h.domain)), "");
    set(domains, h.domain, domains_rec_message, S("true"), false, false);
    EXPECT_EQ(to_std(recording_notice_file(h.domain)), "$a/bi_recording.wav");
}

} // namespace

namespace {

// With country code 49 and area code 030, +49301234567 loses both and becomes 1234567.
// +49891234567 lies in another area and becomes 0891234567, and +441234567890 is foreign and gets
// 00 in front.
TEST_F(Recording, PartyTextsInTheDomainsNationalForm)
{
    set(domains, h.domain, domains_country_code, S("49"), false, false);
    set(domains, h.domain, domains_area_code, S("030"), false, false);
    // The alias makes pbx.example a name of the domain, so numbers at that host are converted even
    // without "user=phone". The host is compared without regard to case.
    int alias = create_row(domain_alias, false);
    set(domain_alias, alias, domain_alias_domain, str_from_int(h.domain), false, false);
    set(domain_alias, alias, domain_alias_name, S("pbx.example"), false, false);
    // In the last two rows the URI neither says "user=phone" nor has a host of this domain. The
    // user then stays as written, and the domain's own name takes the place of the foreign host.
    static const struct {
        const char* party;
        const char* want;
    } rows[] = {
        { "\"Ann\" <sip:+49301234567@carrier.example;user=phone>", "1234567" },
        { "<sip:+49301234567@carrier.example;USER=Phone>", "1234567" },
        { "<sip:+49891234567@PBX.example>", "0891234567" },
        { "<sip:+441234567890@pbx.example>", "00441234567890" },
        { "<sip:100@pbx.example>", "100" },
        { "<sip:+49301234567@carrier.example>", "+49301234567@pbx.example" },
        { "<sip:bob@other.example>", "bob@pbx.example" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.party);
        EXPECT_EQ(to_std(recording_party_text(S(r.party), h.domain)), r.want);
    }
}

} // namespace

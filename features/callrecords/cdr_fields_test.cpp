// The field formatters, the format-string expander, the file-name
// template and the CDR file on a fixed moment (2021-01-28 13:45:07 UTC,
// zone GMT) in the test's scratch folder.
#include "features/callrecords/cdr_fields.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/cdr_file.h"
#include "core/setting_names.h"
#include "core/shell_test_util.h"
#include "features/callrecords/cdr_test_util.h"
#include "features/callrecords/leg_cdr.h"

using cdr_test::S;

namespace {

// The log folds a repeat of its last line: a marker in between lets the
// next test of a line see it again.
void new_log_section()
{
    clear_log();
    log_add_message_global(LOG_GENERAL, 0, 0, S("--"), str());
}

// The tests write real files into the working folder and compare their whole contents, so a line
// left over from another test would make them fail.
class CdrFields : public ::testing::Test {
protected:
    void SetUp() override
    {
        charged = h.box.account("201");
        // Also cleaned before the test, since a run that was broken off may have left files
        // behind.
        clean();
    }
    void TearDown() override { clean(); }
    static void clean()
    {
        // remove_all takes a folder with its contents and accepts a name that does not exist. A
        // test that writes under another name has to add it here.
        for (const char* name : { "cdr", "calls.TXT", "abs.csv" })
            std::filesystem::remove_all(name);
    }
    // An outbound trunk leg of a 95-second call to 555, charged to 201.
    leg_cdr outbound_leg()
    {
        int carrier = h.trunk("carrier");
        // t0 has a fraction that $S and $w must drop: 1611841412.250 shows as 1611841412. The hold
        // time of 4600 ms rounds to 5 seconds.
        int call = h.call({ { &cobjs_from, "\"Jo\" <sip:201@pbx.example>" },
                            { &cobjs_to, "<sip:555@pbx.example>" },
                            { &cobjs_t0, "1611841412.250" }, { &cobjs_cdrid, "rec-1" },
                            { &cobjs_type, "extcall" }, { &cobjs_dh, "4600" } });
        // The leg starts two seconds before it connects, and its end is the clock's moment,
        // 1611841507, which makes the 95 seconds. Ring time is left out, so that one variable has
        // no value.
        int leg = h.leg(call, { { &legs_trunk, std::to_string(carrier) }, { &legs_cid, "abc@host" },
                                { &legs_start, "1611841410.000" }, { &legs_connect, "1611841412.000" },
                                { &legs_cu, std::to_string(charged) }, { &legs_cr, "555" },
                                { &legs_cl, "201" }, { &legs_source, "127.0.0.1" } });
        leg_cdr v;
        EXPECT_TRUE(gather_leg_cdr(call, leg, v));
        return v;
    }
    cdr_test::harness h;
    int charged = 0;
};

} // namespace

TEST(CdrFieldFormat, PadKeepsTheLastWidthCharacters)
{
    // Covers a shorter, a longer and an exactly fitting value. An empty one still fills its column
    // with blanks.
    const struct {
        const char* value;
        int width;
        const char* padded;
    } cases[] = {
        { "201", 5, "  201" }, { "201", 0, "201" }, { "pbx.example", 3, "ple" },
        { "", 2, "  " },       { "abc", 3, "abc" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_std(pad_cdr_field(S(c.value), c.width)), c.padded) << c.value << " " << c.width;
}

TEST(CdrFieldFormat, QualityReportTakesMoscqOfBothSides)
{
    // The session report of RFC 6035 section 4.7, local side only.
    const char* rfc_local =
        "VQSessionReport: CallTerm\r\nCallID: 6dg37f1890463\r\nLocalMetrics:\r\n"
        "Timestamps: START=2004-10-10T18:23:43Z STOP=2004-10-01T18:26:02Z\r\n"
        "SessionDesc: PT=18 PD=G729 SR=8000 FD=20 FO=20 FPP=2 PPS=50\r\n"
        "QualityEst: RLQ=90 RCQ=85 EXTRI=90 MOSLQ=4.2 MOSCQ=4.3\r\n"
        "DialogID: 38419823470834;to-tag=8472761;from-tag=9123dfd8\r\n";
    // In the second case 41 and 36 give (41 + 36 + 1) / 2 = 39. In the third the value comes
    // before any heading and counts for no side. MOSCQ=9 reads as 90 and is out of range, so the
    // local 50 stands alone.
    const struct {
        const char* report;
        int mos10;
    } cases[] = {
        { rfc_local, 43 },
        { "LocalMetrics:\nQualityEst: MOSCQ=4.1\nRemoteMetrics:\nQualityEst: MOSCQ=3.6\n", 39 },
        { "QualityEst: MOSCQ=4.1\nLocalMetrics:\nRemoteMetrics:\n", 127 },
        { "RemoteMetrics:\nQualityEst:moscq=4 RCQ=85\n", 40 },
        { "LocalMetrics:\nQualityEst: MOSCQ=4.25\n", 127 },   // 65: not a MOS
        { "LocalMetrics:\nQualityEst: MOSCQ=0.5\n", 127 },
        { "LocalMetrics:\nQualityEst: MOSCQ=5.0\nRemoteMetrics:\nQualityEst: MOSCQ=9\n", 50 },
        { "", 127 },
        { "garbage without lines", 127 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(quality_report(S(c.report)), c.mos10) << c.report;
}

TEST(CdrFieldFormat, DateForms)
{
    // An empty zone text is read as GMT here.
    EXPECT_EQ(to_std(cdr_time_compact(1611841507, str())), "20210128134507");
    EXPECT_EQ(to_std(cdr_date_time(1611841507, str())), "2021-01-28 13:45:07");
    EXPECT_EQ(to_std(cdr_date_time(0, str())), "");
    // The two helpers differ: a time text loses its fraction, even .999, while milliseconds are
    // rounded to the nearest second with the half going up.
    EXPECT_EQ(time_text_seconds(S("1611841507.999")), 1611841507);
    EXPECT_EQ(ms_text_seconds(S("1499")), 1);
    EXPECT_EQ(ms_text_seconds(S("1500")), 2);
}

TEST_F(CdrFields, PartyTextIsTheUserOrAnonymous)
{
    int d = h.box.domain;
    EXPECT_EQ(to_std(cdr_party_text(d, S("\"Jo\" <sip:40@PBX.example>"), false)), "40");
    EXPECT_EQ(to_std(cdr_party_text(d, S("\"Jo\" <sip:40@PBX.example>"), true)), "40@pbx.example");
    EXPECT_EQ(to_std(cdr_party_text(d, S(""), false)), "anonymous");
    // Without an '@' the URI's text is the host, so there is no user part to show.
    EXPECT_EQ(to_std(cdr_party_text(d, S("<sip:pbx.example>"), false)), "anonymous");
}

TEST_F(CdrFields, FormatStringVariables)
{
    leg_cdr v = outbound_leg();
    v.rec_files = { S("a.wav"), S("b.wav") };
    // The first case lines up fixed columns: 14 digits without padding, then 201 in 5 characters,
    // 555 in 10 and 95 in 5. The "$A" case ends in a blank and a dot because the call has no ring
    // time.
    const struct {
        const char* format;
        const char* line;
    } cases[] = {
        { "$w$5g$10c$5d", "20210128134332  201       555   95" },
        { "$3(domain)", "ple" },
        { "$$", "$" },
        { "a$(bc", "abc" },
        { "end$", "end" },
        { "$q$9(nothing)|", "|" },
        { "$(primary_call_id);$i;$v;$o", "rec-1;abc@host;extcall;O" },
        { "$b $B $4b", "20210128 134332 20210128" },
        { "$F>$T $x $R", "201>555 carrier 201@pbx.example" },
        { "$S $C $E $s $A.", "1611841412 95 5 90 ." },
        { "$(record_location)", "a.wav b.wav" },
        { "$5$", "$" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_std(expand_cdr_format(S(c.format), v)), c.line) << c.format;
    // A line break in a value would end the collector's line early.
    v.cr = S("55\r\n5");
    EXPECT_EQ(to_std(expand_cdr_format(S("<$r>"), v)), "<55  5>");
}

TEST_F(CdrFields, FileNameTemplate)
{
    // The template takes the domain as text, so the number is converted first.
    str d = str_from_int(h.box.domain);
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        { "$c/$m/$d.csv", "cdr/pbx.example/20210128.csv" },
        { "$C-$M-$D-$H", "cdr-pbx.example-20210128-13" },
        { "$$x$y$", "$x" },
        { "plain", "plain" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_std(expand_cdr_file_name(S(c.name), d, str())), c.path) << c.name;
}

TEST_F(CdrFields, FileLineFields)
{
    leg_cdr v = outbound_leg();
    v.rec_files = { S("a.wav") };
    // Empty values show as neighbouring commas: no cmc behind a.wav, and no report or ivr values
    // behind the address. The caller appears as display name and number, the called party as the
    // number alone.
    EXPECT_EQ(to_std(cdr_text_line(v)),
              "pbx.example,rec-1,abc@host,Jo (201),555,O,extcall,20210128134330,20210128134332,"
              "20210128134507,carrier,201,555,a.wav,,127.0.0.1,,,\r\n");
    // A display name holding the separator is quoted; a quote is doubled.
    v.from = S("\"Smith, J\" <sip:201@pbx.example>");
    v.cl = S("say \"hi\"");
    std::string line = to_std(cdr_text_line(v));
    EXPECT_NE(line.find(",\"Smith, J (201)\","), std::string::npos) << line;
    EXPECT_NE(line.find(",\"say \"\"hi\"\"\","), std::string::npos) << line;
    // Changed on the same record, so the missing domain is the one reason for the empty line.
    v.domain = 0;
    EXPECT_EQ(to_std(cdr_text_line(v)), "");
}

TEST_F(CdrFields, FileTargets)
{
    leg_cdr v = outbound_leg();
    std::string header = to_std(cdr_file_header());
    EXPECT_EQ(header, "domain,primary_cid,call_id,from,to,dir,type,start,connect,end,trunk,local,"
                      "remote,recloc,cmc,ipadr,cqdr,ivr_ext,ivr_user\r\n");
    std::string line = to_std(cdr_text_line(v));

    write_cdr_file_line(S("calls.TXT"), v, true, false);
    // The second write must add a line but no second header. The capitals in the name also show
    // that the ending is compared without regard to case.
    write_cdr_file_line(S("calls.TXT"), v, true, false);
    EXPECT_EQ(read_whole("calls.TXT"), header + line + line);

    // No usable name: the template of setting 216.
    write_cdr_file_line(S("calls"), v, true, false);
    EXPECT_EQ(read_whole("cdr/pbx.example/20210128.csv"), header + line);
    // The template has no ending, so ".csv" is added. The ".example" that the domain name brings
    // in does not count as one.
    h.box.setting(SETTING_CDR_FILE_NAME, "$c/$m");
    write_cdr_file_line(S(""), v, true, false);
    EXPECT_EQ(read_whole("cdr/pbx.example.csv"), header + line);
    // Puts the dated template back, which the next-day step below relies on.
    h.box.setting(SETTING_CDR_FILE_NAME, "$c/$m/$d.csv");

    // The next day starts its own file with its own header.
    cdr_test::wall_ms() += 86400 * 1000ULL;
    leg_cdr next = outbound_leg();
    write_cdr_file_line(S("x"), next, true, false);
    EXPECT_EQ(read_whole("cdr/pbx.example/20210129.csv"), header + to_std(cdr_text_line(next)));
    // The first day's file must not have grown.
    EXPECT_EQ(read_whole("cdr/pbx.example/20210128.csv"), header + line);

    // Names that leave the working folder.
    const struct {
        const char* rest;
        bool domain_entry;
        bool absolute;
        bool written;
    } refusals[] = {
        { "../escape.csv", true, false, false },
        { "cdr/../../escape.csv", false, false, false },
        { "tmp/abs.csv", true, true, false },
        { "abs.csv", false, true, true },
    };
    // The flag stands for a '/' already taken off the text. It refuses a domain's entry, but the
    // last row shows that the same flag is accepted when the entry is not a domain's.
    for (const auto& c : refusals) {
        // Several rounds expect the same log line, so each needs a section of its own to see it.
        new_log_section();
        write_cdr_file_line(S(c.rest), v, c.domain_entry, c.absolute);
        EXPECT_EQ(h.logged("CDR URL: File location is not configured properly"), !c.written) << c.rest;
    }
    // The log line alone would not prove that nothing was written, so the files themselves are
    // looked for.
    EXPECT_FALSE(std::filesystem::exists("../escape.csv"));
    EXPECT_FALSE(std::filesystem::exists("tmp/abs.csv"));
    EXPECT_TRUE(std::filesystem::exists("abs.csv"));
    // "calls" has no ending and the template is now empty. An empty name gets no ".csv", so the
    // write has to be refused.
    h.box.setting(SETTING_CDR_FILE_NAME, "");
    new_log_section();
    write_cdr_file_line(S("calls"), v, true, false);
    EXPECT_TRUE(h.logged("CDR URL: File location is not configured properly"));
}

// The SOAP, JSON and mail forms of a leg's record, read by python's
// xml.etree, json and email packages as their receivers would.
#include "features/callrecords/cdr_documents.h"

#include <gtest/gtest.h>

#include <fstream>

#include "calls/messaging/soap_envelope.h"
#include "config/accounts.h"
#include "core/setting_names.h"
#include "core/shell_test_util.h"
#include "features/callrecords/cdr_test_util.h"
#include "features/callrecords/leg_cdr.h"

using cdr_test::S;

namespace {

// Tests the outgoing record documents from the receiver's side. check writes a text to a file,
// lets a python script parse it and returns the lines the script prints; names_of then cuts these
// lines down to their names, so that the order of a whole document can be compared as one string.
// The fixture builds an answered leg with the optional values set and a bare unanswered one, both
// through gather_leg_cdr, and the SOAP and JSON tests run both. The mail tests instead look at
// what the harness's mail side has received.
std::vector<std::string> check(const char* mode, const std::string& text)
{
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before python opens it. Binary mode keeps the CR LF pairs as they were built.
    std::ofstream("document.txt", std::ios::binary) << text;
    return lines_of(run_checked("/usr/bin/python3 " +
                                source_path("features/callrecords/testdata/document_check.py") + " " +
                                mode + " document.txt"));
}

// A line without a blank counts whole, because find then gives npos and substr runs to the end.
// "RingDuration 3" gives "RingDuration".
std::string names_of(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += (out.empty() ? "" : " ") + line.substr(0, line.find(' '));
    return out;
}

// gtest makes a new fixture object for each test, so the harness is built and torn down around it.
// SetUp adds the two accounts and the trunk; the legs refer to them by number, written as text.
class CdrDocuments : public ::testing::Test {
protected:
    void SetUp() override
    {
        ext = h.box.account("40");
        ivr = h.box.account("80");
        carrier = h.trunk("carrier");
    }
    // Answered trunk leg of extension 40, all optional values present.
    leg_cdr full_leg()
    {
        // The durations are milliseconds as text and become rounded seconds: 3400 gives the
        // RingDuration 3 expected below.
        int call = h.call({ { &cobjs_from, "\"Jo\" <sip:40@pbx.example>" },
                            { &cobjs_to, "<sip:5551234@pbx.example>" }, { &cobjs_cdrid, "rec-1" },
                            { &cobjs_type, "extcall" }, { &cobjs_iu, std::to_string(ivr) },
                            { &cobjs_cmc, "77" }, { &cobjs_dr, "3400" }, { &cobjs_dh, "1000" },
                            { &cobjs_dw, "2600" } });
        // No end time is set here, yet the documents are expected to end at 13:45:07, the
        // harness's fixed moment. Counted from the connect time, 13:43:32, that gives the 95
        // seconds of talk, or 0:01:35.
        int leg = h.leg(call, { { &legs_trunk, std::to_string(carrier) }, { &legs_cid, "c1@host" },
                                { &legs_ext, std::to_string(ext) }, { &legs_start, "1611841400.000" },
                                { &legs_connect, "1611841412.000" }, { &legs_cr, "5551234" },
                                { &legs_cl, "40" }, { &legs_cc, "0.50" }, { &legs_source, "127.0.0.1" },
                                { &legs_stat, "LocalMetrics:\r\nQualityEst: MOSCQ=2.5\r\n" } });
        leg_cdr v;
        EXPECT_TRUE(gather_leg_cdr(call, leg, v));
        // Put into the record after gathering, so the documents must show these values whatever
        // the gathering found. Two entries in each list make the joining visible: 7 and 8 arrive
        // as "7 8".
        v.idle = S("120");
        v.rec_ids = { S("7"), S("8") };
        v.rec_files = { S("a.wav"), S("b.wav") };
        v.rec_groups = { S("0"), S("50") };
        v.rec_extensions = { S("40"), S("40") };
        return v;
    }
    leg_cdr unanswered_leg()
    {
        int call = h.call({ { &cobjs_from, "<sip:5551234@pbx.example>" }, { &cobjs_to, "<sip:40@pbx.example>" },
                            { &cobjs_type, "extcall" } });
        // The trunk is no row number but a text with '<' and '&', which would break the XML if it
        // went out unescaped. Leaving out the connect time is what makes the leg unanswered.
        int leg = h.leg(call, { { &legs_trunk, "a<b&c" }, { &legs_inbound, "true" },
                                { &legs_start, "1611841400.000" } });
        leg_cdr v;
        EXPECT_TRUE(gather_leg_cdr(call, leg, v));
        return v;
    }
    cdr_test::harness h;
    int ext = 0, ivr = 0, carrier = 0;
};

} // namespace

TEST(CdrDocumentForms, HoursMinutesSeconds)
{
    // The last case shows that hours run on past 24 and carry no leading zero, while minutes and
    // seconds keep two digits: 61 seconds over 27 hours is 27:01:01.
    const struct {
        int64_t seconds;
        const char* text;
    } cases[] = { { 95, "0:01:35" }, { 0, "0:00:00" }, { 3600 * 27 + 61, "27:01:01" } };
    for (const auto& c : cases)
        EXPECT_EQ(to_std(cdr_hhmmss(c.seconds)), c.text);
}

TEST_F(CdrDocuments, SoapTrunkCdrChildrenInOrder)
{
    auto full = check("soap", to_std(soap_envelope(soap_trunk_cdr_body(full_leg()))));
    // One comparison of the joined names fails on a missing, an extra or a moved element. The
    // indexes below count from 0 in this list, so an element added here shifts those behind it.
    EXPECT_EQ(names_of(full),
              "PrimaryCallID CallID From To Direction Type AccountNumber RemoteParty LocalParty "
              "TrunkName TrunkID Cost CMC Domain LocalTime TimeStart RingDuration HoldDuration "
              "Extension TimeConnected DurationHHMMSS Duration TimeEnd IPAdr IdleDuration "
              "RecordLocation RecordingId RecordUser Quality");
    // The number is the address of the account in cobjs_iu, which is 80, and not that of extension
    // 40 on the leg.
    EXPECT_EQ(full[6], "AccountNumber 80@pbx.example");
    EXPECT_EQ(full[16], "RingDuration 3");
    EXPECT_EQ(full[19], "TimeConnected 20210128134332");
    EXPECT_EQ(full[20], "DurationHHMMSS 0:01:35");
    EXPECT_EQ(full[26], "RecordingId 7 8");

    // Unanswered, nothing optional; the trunk text arrives as it was.
    auto bare = check("soap", to_std(soap_envelope(soap_trunk_cdr_body(unanswered_leg()))));
    // Optional elements without a value are left out and not sent empty; RecordingId stays
    // although there is no recording.
    EXPECT_EQ(names_of(bare),
              "PrimaryCallID CallID From To Direction Type RemoteParty LocalParty TrunkName "
              "TrunkID Domain LocalTime TimeStart TimeEnd RecordingId");
    EXPECT_EQ(bare[9], "TrunkID a<b&c");
    EXPECT_EQ(bare[4], "Direction I");
}

TEST_F(CdrDocuments, JsonCallDataRecordMembers)
{
    str text = json_call_data_record(full_leg());
    // Looked for in the raw text, since a JSON parser drops the white space between members and
    // could not show a lost CR LF.
    EXPECT_NE(find(text, S("\",\r\n\"System\":")), -1);
    auto members = check("json", to_std(text));
    EXPECT_EQ(names_of(members),
              "action System PrimaryCallID CallID From To Direction RemoteParty LocalParty "
              "TrunkName TrunkID Cost CMC Domain TimeStart TimeConnected TimeEnd LocalTime "
              "DurationHHMMSS Duration RecordLocation RecordIds RecordUsers Type Extension "
              "ExtensionName IdleDuration RingDuration HoldDuration IvrDuration AccountNumber "
              "IPAdr Quality");
    // The script's lines read name, type, value, so the type is the second word. RecordIds is the
    // one list, and it holds a single string with both ids, not two items.
    for (const std::string& m : members) {
        std::string type = m.substr(m.find(' ') + 1);
        type = type.substr(0, type.find(' '));
        EXPECT_EQ(type, m.rfind("RecordIds", 0) == 0 ? "list" : "str") << m;
    }
    EXPECT_EQ(members[0], "action str \"call-data-record\"");
    // Checks only the length of the value: 32 characters between the quotes.
    EXPECT_EQ(members[1].size(), std::string("System str \"\"").size() + 32);
    EXPECT_EQ(members[14], "TimeStart str \"2021-01-28 13:43:20\"");
    EXPECT_EQ(members[21], "RecordIds list [\"7 8\"]");
    EXPECT_EQ(members[29], "IvrDuration str \"3\"");

    auto bare = check("json", to_std(json_call_data_record(unanswered_leg())));
    // The unanswered leg keeps its members, with empty or zero values, so the indexes of the full
    // list still fit here. The SOAP form leaves such elements out.
    EXPECT_EQ(bare[15], "TimeConnected str \"\"");
    EXPECT_EQ(bare[18], "DurationHHMMSS str \"0:00:00\"");
    EXPECT_EQ(bare[19], "Duration str \"0\"");
    EXPECT_EQ(bare[27], "RingDuration str \"0\"");
}

TEST_F(CdrDocuments, TrunkMailAlertsBelowTheThreshold)
{
    leg_cdr v = full_leg();
    // From the report's MOSCQ=2.5, read as 10 * 2 + 5. Replacing v.stat below does not change it,
    // because the number is a field of its own.
    ASSERT_EQ(v.mos10, 25);
    // A long report: its base64 runs over several lines.
    v.stat = S(std::string(300, 'q').c_str());
    // A CR LF that reached the subject unchanged would end that header and start a Bcc header. Two
    // blanks must stand in its place.
    v.cr = S("555\r\nBcc: x@example.com");
    send_trunk_cdr_mail(v, S("ops@example.com;noc@example.com"));
    auto mails = h.mail.take_mails();
    ASSERT_EQ(mails.size(), 2u);
    const auto& m = mails[0];
    EXPECT_EQ(m.subject, "Trunk CDR for call with 555  Bcc: x@example.com");
    EXPECT_EQ(m.headers.find("\r\nBcc:"), std::string::npos);
    ASSERT_EQ(m.parts.size(), 2u);
    EXPECT_EQ(m.parts[0].type, "text/plain");
    // With the start position 0, rfind can match only at the very beginning, so this is a prefix
    // test: the alert has to be the first line.
    EXPECT_EQ(m.parts[0].payload.rfind("Alert: true\r\nFrom: \"Jo\" <sip:40@pbx.example>\r\n", 0), 0u);
    EXPECT_NE(m.parts[0].payload.find("\r\nConnect: 20210128134332\r\nDurationHHMMSS: 0:01:35\r\n"
                                      "DurationSec: 95\r\nEnd: 20210128134507\r\n"),
              std::string::npos);
    EXPECT_NE(m.parts[0].payload.find("RecordAgents: 40 40\r\nCMC: 77\r\n"), std::string::npos);
    EXPECT_EQ(m.parts[1].payload, std::string(300, 'q'));
    EXPECT_EQ(check("lines", read_whole("mail0.eml")), (std::vector<std::string>{ "72" }));

    // At the threshold, or with no report, no alert.
    h.box.setting(SETTING_MOS_THRESHOLD, "25");
    send_trunk_cdr_mail(v, S("ops@example.com"));
    // 127 is what quality_report gives when neither side is usable. It must not alert under the
    // threshold of 30, where the earlier 25 would.
    v.mos10 = 127;
    h.box.setting(SETTING_MOS_THRESHOLD, "30");
    send_trunk_cdr_mail(v, S("ops@example.com"));
    mails = h.mail.take_mails();
    ASSERT_EQ(mails.size(), 2u);
    for (const auto& mail : mails)
        EXPECT_EQ(mail.parts.at(0).payload.rfind("From: ", 0), 0u);
}

TEST_F(CdrDocuments, UserMailOfAnExtensionRecord)
{
    // The setting holds a display name as well, but the envelope below must carry the address
    // alone.
    set_account_setting(ext, S("email_address"), S("Jo <jo@example.com>"));
    int row = paged_create_row(cdre, false);
    const cdr_test::columns values = {
        { &cdre_o, "I" }, { &cdre_f, "<sip:40@pbx.example>" }, { &cdre_t, "<sip:5551234@pbx.example>" },
        { &cdre_u, std::to_string(ext) }, { &cdre_d, std::to_string(h.box.domain) },
        { &cdre_s, "1611841400.000" }, { &cdre_c, "1611841412.000" }, { &cdre_e, "1611841507.000" },
        { &cdre_y, "extcall" }, { &cdre_idle, "42" },
    };
    for (const auto& [column, value] : values)
        paged_set(cdre, row, column->name, S(value.c_str()), false);
    paged_write_row(cdre, row);
    cdr_mail(row);
    cdr_mail(row + 100);  // gone: nothing
    // Taken after both calls, so a count of one also proves that the missing row sent nothing.
    auto mails = h.mail.take_mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].subject, "CDR for call with <sip:5551234@pbx.example>");
    EXPECT_EQ(mails[0].envelope_to, "<jo@example.com>");
    ASSERT_EQ(mails[0].parts.size(), 1u);  // no report, no second part
    const std::string& text = mails[0].parts[0].payload;
    EXPECT_EQ(text.rfind("From: <sip:40@pbx.example>\r\nTo: <sip:5551234@pbx.example>\r\nDirection: O\r\n", 0), 0u);
    // The 95 seconds are the row's end less its connect time, 1611841507 - 1611841412.
    EXPECT_NE(text.find("DurationSec: 95\r\nEnd: 20210128134507\r\nIdle: 42\r\n"), std::string::npos);
    EXPECT_NE(mails[0].headers.find("multipart/mixed;"), std::string::npos);
}

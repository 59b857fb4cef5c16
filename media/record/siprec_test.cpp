// The recording metadata document: its exact text, its escaping, and what
// xmllint makes of a document with every element kind.
#include "media/record/siprec.h"

#include <gtest/gtest.h>
#include <string>

#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "core/test_util.h"

namespace {


} // namespace

// With every list and time left empty, the expected text has no line for them, but the session
// element is still written with its own closing tag.
TEST(SiprecMetadata, ASessionOnlyRecordIsFiveLines)
{
    siprec_metadata m;
    m.session.session_id = S("abc@pbx");
    EXPECT_EQ(to_std(siprec_metadata_xml(m)),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<recording xmlns=\"urn:ietf:params:xml:ns:recording:1\">\n"
              "  <datamode>complete</datamode>\n"
              "  <session session_id=\"abc@pbx\">\n"
              "  </session>\n"
              "</recording>");
    // A session id alone is enough for the record to count as filled, and writing the document
    // leaves it so; clearing is what turns the answer to false.
    EXPECT_TRUE(siprec_is_filled(m));
    siprec_clear(m);
    EXPECT_FALSE(siprec_is_filled(m));
}

TEST(SiprecMetadata, ParticipantsAreEscapedAndOrderedByAddress)
{
    siprec_metadata m;
    // 1772366400 is 20513 days of 86400 seconds plus 43200, which is noon of the day expected
    // below.
    m.start_time = siprec_time_string(1772366400);
    m.session.session_id = S("s1");
    siprec_participant a;
    a.participant_id = S("call-a");
    // Address 200 goes in before 100 but is expected after it, so the order comes from the
    // addresses and not from insertion. The empty name of 100 must still give an empty name
    // element instead of dropping the line.
    a.names[S("sip:200@example.com")] = S("Tom & <Jerry>");
    a.names[S("sip:100@example.com")] = S("");
    m.participants.push_back(a);
    EXPECT_EQ(to_std(siprec_metadata_xml(m)),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<recording xmlns=\"urn:ietf:params:xml:ns:recording:1\">\n"
              "  <datamode>complete</datamode>\n"
              "  <start-time>2026-03-01T12:00:00Z</start-time>\n"
              "  <session session_id=\"s1\">\n"
              "  </session>\n"
              "  <participant participant_id=\"call-a\">\n"
              "    <nameID aor=\"sip:100@example.com\"><name></name></nameID>\n"
              "    <nameID aor=\"sip:200@example.com\"><name>Tom &amp; &lt;Jerry&gt;</name></nameID>\n"
              "  </participant>\n"
              "</recording>");
}

TEST(SiprecMetadata, EveryElementKindMakesAWellFormedDocument)
{
    siprec_metadata m;
    m.start_time = S("2026-01-01T00:00:00Z");
    m.end_time = S("2026-01-01T00:01:00Z");
    m.groups.push_back({ S("g1"), S("2026-01-01T00:00:00Z"), S("") });
    // The quote sits in an attribute value, where it would end the attribute early unless written
    // as &quot;.
    m.session.session_id = S("s\"1");
    m.session.sip_session_ids = { S("id1"), S("id2") };
    m.session.reasons = { S("a<b") };
    m.session.group_ref = S("g1");
    m.session.start_time = S("t0");
    m.session.stop_time = S("t1");
    siprec_participant p;
    p.participant_id = S("p1");
    p.names[S("sip:a@b")] = S("A");
    m.participants.push_back(p);
    m.streams.push_back({ S("st1"), S("s1"), S("main") });
    // An empty label must leave no line between the opening and closing tags, which the first
    // search below relies on.
    m.streams.push_back({ S("st2"), S("s1"), S("") });
    m.session_recording_assocs.push_back({ S("s1"), S("t0"), S("t1") });
    m.participant_session_assocs.push_back({ S("p1"), S("s1"), S("t0"), S("") });
    // One sent and two received streams show that each id gets an element of its own, with the
    // sent ones first.
    m.participant_stream_assocs.push_back({ S("p1"), { S("st1") }, { S("st2"), S("st3") } });
    std::string doc = to_std(siprec_metadata_xml(m));
    EXPECT_NE(doc.find("  <stream stream_id=\"st2\" session_id=\"s1\">\n  </stream>\n"), std::string::npos);
    EXPECT_NE(doc.find("    <send>st1</send>\n    <recv>st2</recv>\n    <recv>st3</recv>\n"), std::string::npos);
    EXPECT_NE(doc.find("<session session_id=\"s&quot;1\">"), std::string::npos);
    EXPECT_EQ(doc.find('\r'), std::string::npos);
    // The text checks come before this, so a machine without the tool still runs them and skips
    // just the parser's verdict.
    if (!run_ok("command -v xmllint >/dev/null"))
        GTEST_SKIP() << "xmllint missing";
    FILE* f = fopen("metadata.xml", "wb");
    ASSERT_NE(f, nullptr);
    fwrite(doc.data(), 1, doc.size(), f);
    fclose(f);
    // No schema is given, so xmllint judges well-formedness alone and placeholder times such as t0
    // pass.
    EXPECT_TRUE(run_ok("xmllint --noout metadata.xml"));
}

TEST(SiprecMetadata, TimeTextsAreUtc)
{
    // The last two rows are 86401 seconds apart: one second to midnight plus the whole of 29
    // February, as 2000 is a leap year.
    static const struct {
        int64_t seconds;
        const char* want;
    } rows[] = {
        { 0, "1970-01-01T00:00:00Z" },
        { 1772366400, "2026-03-01T12:00:00Z" },
        { 951782399, "2000-02-28T23:59:59Z" },
        { 951868800, "2000-03-01T00:00:00Z" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.want);
        EXPECT_EQ(to_std(siprec_time_string(r.seconds)), r.want);
    }
}

// Tests of the SOAP envelope (read back by python3's xml.etree and by
// python3-zeep) and of prefix-free element names.
#include "calls/messaging/soap_envelope.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <fstream>

#include "core/shell_test_util.h"
#include "core/test_util.h"

namespace {

// The comparison uses the constant itself and would follow any change to it, so the start and end
// of the namespace are checked separately.
TEST(soap_envelope, empty_body_is_start_tag_body_pair_and_end_tag)
{
    std::string e = to_std(soap_envelope(str()));
    EXPECT_EQ(e, std::string("<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\""
                             " xmlns:sns=\"") +
                     SOAP_PBX_NAMESPACE + "\"><env:Body></env:Body></env:Envelope>\r\n");
    EXPECT_EQ(std::string(SOAP_PBX_NAMESPACE).substr(0, 7), "http://");
    EXPECT_EQ(std::string(SOAP_PBX_NAMESPACE).substr(std::string(SOAP_PBX_NAMESPACE).size() - 4),
              "/pbx");
}

// The body holds "&amp;" already: escaping it again would give "&amp;amp;" and fail the search.
// The rfind from position 0 looks only at the very start, where no XML declaration may stand.
TEST(soap_envelope, body_goes_in_unchanged)
{
    std::string body = "<sns:GetRegistrations><a>1 &amp; 2</a></sns:GetRegistrations>";
    std::string e = to_std(soap_envelope(from_std(body)));
    EXPECT_NE(e.find("<env:Body>" + body + "</env:Body>"), std::string::npos);
    EXPECT_EQ(e.rfind("<?xml", 0), std::string::npos);
}

TEST(soap_envelope, xml_readers_accept_it)
{
    if (!run_ok("/usr/bin/python3 -c 'import xml.etree'"))
        GTEST_SKIP() << "python3 is missing";
    // The process id keeps test runs at the same time out of each other's files.
    std::string dir = "/tmp/soap_envelope_test." + std::to_string(getpid());
    ASSERT_TRUE(run_ok("mkdir -p " + dir));
    {
        // Each stream is a temporary that is closed at the end of its statement, so both files are
        // complete before python3 reads them.
        std::ofstream(dir + "/empty.xml", std::ios::binary) << to_std(soap_envelope(str()));
        std::ofstream(dir + "/get.xml", std::ios::binary)
            << to_std(soap_envelope(str_from_cstr("<sns:GetRegistrations><sns:user>101</sns:user>"
                                      "</sns:GetRegistrations>")));
    }
    std::string out = run("/usr/bin/python3 " +
                          source_path("calls/messaging/testdata/soap_envelope_check.py") + " " +
                          dir + "/empty.xml " + dir + "/get.xml");
    // Removed before the outcome is judged, so that a skip or a mismatch leaves no directory
    // behind.
    run_ok("rm -rf " + dir);
    std::string ns = SOAP_PBX_NAMESPACE;
    // Two lines for each file, in argument order; "-" stands for the empty body, which has no
    // element to name.
    std::string expected = "Envelope http://schemas.xmlsoap.org/soap/envelope/ crlf -\n"
                           "zeep -\n"
                           "Envelope http://schemas.xmlsoap.org/soap/envelope/ crlf {" +
                           ns + "}GetRegistrations\n" + "zeep {" + ns + "}GetRegistrations\n";
    // Comes before the comparison, which could not succeed without the zeep lines.
    if (out.find("zeep missing") != std::string::npos)
        GTEST_SKIP() << "python3-zeep is missing: " << out;
    EXPECT_EQ(out, expected);
}

// A name without a second field comes back whole: "x:" ends after its colon, and in ":x" the
// leading colon is skipped, which makes "x" the first field.
TEST(xml_local_name, second_field_or_unchanged)
{
    static const struct {
        const char* in;
        const char* out;
    } cases[] = {
        { "sns:GetRegistrations", "GetRegistrations" },
        { "GetRegistrations", "GetRegistrations" },
        { "a:b:c", "b" },  // the second field, not the last
        { "x:", "x:" },
        { ":x", ":x" },
        { "", "" },
        { "a::b", "b" },  // a run of colons is one separator
        { "::a:b", "b" }, // leading colons are skipped
        { "a:b\r\n", "b" },
        { "a\nb", "b" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_std(xml_local_name(str_from_cstr(c.in))), c.out) << c.in;
}

} // namespace

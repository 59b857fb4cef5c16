// The documents posted to application servers, byte for byte.
#include "web/soap/soap_documents.h"

#include <gtest/gtest.h>

#include "calls/acd_entry.h"
#include "calls/messaging/soap_envelope.h"
#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "core/test_util.h"

#include <fstream>

namespace {

// Pins the exact text of the SOAP and JSON builders by comparing whole strings, so a changed field
// order, a lost escape or a stray blank fails a test. The expected envelope comes from
// soap_envelope itself, so these comparisons check the inner element and not the envelope's own
// text. One shared call record, full of characters that need escaping, feeds the agent-group
// tests, which vary only its last four fields. The last test works differently: it writes two
// documents to files and has a Python schema validator and parser read them back, which covers the
// envelope too.
std::string envelope(const std::string& inner)
{
    return to_std(soap_envelope(from_std(inner)));
}

// The call id, From and To hold an ampersand, quotes and angle brackets on purpose, so each
// document built from this record exercises escaping. The expected texts below spell out these
// values and the duration 42, so a change here must be repeated there.
acd_entry entry(const char* state, const char* extension, const char* agent, const char* reason)
{
    acd_entry e;
    e.callid = S("c&1");
    e.from = S("\"A&B\" <sip:201@pbx.example>");
    e.to = S("<sip:300@pbx.example>");
    e.duration = 42;
    e.state = S(state);
    e.extension = S(extension);
    e.agent = S(agent);
    e.reason = S(reason);
    return e;
}

TEST(SoapDocuments, IvrInputEscapesEveryValue)
{
    EXPECT_EQ(to_std(soap_ivr_input_request(S("id@h"), S("1<2"), S("\"A&B\" <sip:1@h>"), S("<sip:2@h>"),
                                            S("udp:127.0.0.1:5060"))),
              envelope("<sns:IVRInput><CallID>id@h</CallID><Output>1&lt;2</Output>"
                       "<From>&quot;A&amp;B&quot; &lt;sip:1@h&gt;</From><To>&lt;sip:2@h&gt;</To>"
                       "<IpAdr>udp:127.0.0.1:5060</IpAdr></sns:IVRInput>"));
}

TEST(SoapDocuments, AcdWelcomeLeavesOutEmptyFieldsAndEscapesTheRest)
{
    // The fields present in each row, already in escaped form: the queue goes in as "q&s" and must
    // come out as "q&amp;s". The rows then need to hold only what follows Duration.
    const std::string head = "<sns:ACDWelcome><Queue>q&amp;s</Queue><Element><CallID>c&amp;1</CallID>"
                             "<From>&quot;A&amp;B&quot; &lt;sip:201@pbx.example&gt;</From>"
                             "<To>&lt;sip:300@pbx.example&gt;</To><Duration>42</Duration>";
    // The rows go from no optional field, through Extension alone, to all three, so an empty field
    // that still left a tag behind would show up in the first two.
    static const struct {
        const char* state;
        const char* extension;
        const char* agent;
        const char* reason;
        const char* tail;
    } rows[] = {
        { "waiting", "", "", "", "<State>waiting</State>" },
        { "talking", "40", "", "", "<State>talking</State><Extension>40</Extension>" },
        { "a&b", "4<0", "Jo & Co", "x>y",
          "<State>a&amp;b</State><Extension>4&lt;0</Extension><Agent>Jo &amp; Co</Agent><Reason>x&gt;y</Reason>" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.state);
        EXPECT_EQ(to_std(soap_acd_welcome_request(S("q&s"), entry(r.state, r.extension, r.agent, r.reason))),
                  envelope(head + r.tail + "</Element></sns:ACDWelcome>"));
    }
}

TEST(SoapDocuments, AcdJsonHasANumericDuration)
{
    // Empty fields stay in the JSON as "", unlike in the SOAP form, which drops them. Quotes gain
    // a backslash, while "&" and "<" pass unchanged because JSON gives them no meaning.
    EXPECT_EQ(to_std(acd_call_state_json(S("sales"), entry("waiting", "", "Jo", ""))),
              "{\"acd\":\"sales\",\"callid\":\"c&1\",\"from\":\"\\\"A&B\\\" <sip:201@pbx.example>\","
              "\"to\":\"<sip:300@pbx.example>\",\"duration\":42,\"state\":\"waiting\",\"extension\":\"\","
              "\"agent\":\"Jo\",\"reason\":\"\"}");
}

TEST(SoapDocuments, UnsentDocumentsOfTheFamily)
{
    // One-letter values make swapped arguments visible. The credit call passes "d" before "f" and
    // "t", yet Destination must follow To; its empty second parameter must vanish without
    // renumbering Parameter3.
    static const struct {
        std::string got;
        const char* want;
    } rows[] = {
        { to_std(soap_acd_available_request(S("c"), S("q"), S("a"), S("f"), S("t"))),
          "<sns:ACDAvailable><CallID>c</CallID><From>f</From><To>t</To><Queue>q</Queue><Agent>a</Agent>"
          "</sns:ACDAvailable>" },
        { to_std(soap_calling_card_login_request(S("c"), S("u"), S("a&"), S("f"), S("t"))),
          "<sns:CallingCardLogin><CallID>c</CallID><UniqueID>u</UniqueID><Account>a&amp;</Account><From>f</From>"
          "<To>t</To></sns:CallingCardLogin>" },
        { to_std(soap_calling_card_credit_request(S("c"), S("u"), S("a"), S("d"), S("f"), S("t"), S("p1"), S(""),
                                                  S("p3"))),
          "<sns:CallingCardCredit><CallID>c</CallID><UniqueID>u</UniqueID><Account>a</Account><From>f</From>"
          "<To>t</To><Destination>d</Destination><Parameter1>p1</Parameter1><Parameter3>p3</Parameter3>"
          "</sns:CallingCardCredit>" },
        { to_std(soap_calling_card_cdr_request(S("c"), S("u"), S("d"), S("f"), S("t"), S(""))),
          "<sns:CallingCardCDR><CallID>c</CallID><UniqueID>u</UniqueID><From>f</From><To>t</To>"
          "<Destination>d</Destination></sns:CallingCardCDR>" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.want);
        EXPECT_EQ(r.got, envelope(r.want));
    }
}

// What an application server's SOAP stack reads: python3-xmlschema's
// SOAP 1.1 envelope schema over the documents with "&" and "<" in them.
TEST(SoapDocuments, DocumentsAreValidSoap11Envelopes)
{
    // A machine without the Python module skips the test instead of failing it.
    if (!run_ok("/usr/bin/python3 -c 'import xmlschema' 2>/dev/null"))
        GTEST_SKIP() << "python3-xmlschema missing";
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before the script opens it.
    std::ofstream("ivr.xml", std::ios::binary)
        << to_std(soap_ivr_input_request(S("a<b"), S("1&2"), S("\"A&B\" <sip:1@h>"), S("<sip:2@h>"), S("udp:x:1")));
    std::ofstream("acd.xml", std::ios::binary)
        << to_std(soap_acd_welcome_request(S("q&s"), entry("a&b", "4<0", "Jo & Co", "x>y")));
    // The script takes the first child of the envelope's first child, so it expects Body to come
    // first, with no Header before it. It prints the text of the elements without children, joined
    // by "|", after the parser has undone the escapes: "a&lt;b" is shown as "a<b".
    std::ofstream("check.py")
        << "import os, sys, xmlschema\n"
           "from xml.etree import ElementTree as ET\n"
           "s = xmlschema.XMLSchema(os.path.join(os.path.dirname(xmlschema.__file__), 'schemas', 'WSDL', "
           "'soap-envelope.xsd'))\n"
           "for name in sys.argv[1:]:\n"
           "    errors = list(s.iter_errors(name))\n"
           "    body = ET.parse(name).getroot()[0][0]\n"
           "    print(name, 'valid' if not errors else errors[0], body.tag, "
           "'|'.join((c.text or '') for c in body.iter() if len(c) == 0))\n";
    // Errors are merged into the output, so a Python traceback appears in the failed comparison.
    // The tag is printed with its namespace, which also proves that the "sns" prefix is bound.
    EXPECT_EQ(run("/usr/bin/python3 check.py ivr.xml acd.xml 2>&1"),
              "ivr.xml valid {http://telsrvd.net/pbx}IVRInput a<b|1&2|\"A&B\" <sip:1@h>|<sip:2@h>|udp:x:1\n"
              "acd.xml valid {http://telsrvd.net/pbx}ACDWelcome q&s|c&1|\"A&B\" <sip:201@pbx.example>|"
              "<sip:300@pbx.example>|42|a&b|4<0|Jo & Co|x>y\n");
}

} // namespace

// SDP bodies: reading, the line order of writing, crypto and directions, and
// the SDP that SIPp's built-in uac scenario sends.
#include "sip/message/sdp_session.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "core/test_util.h"

namespace {

// Malformed and valid text go through the same call: reading never fails, so the tests judge a
// result by its fields alone.
sdp_session sdp_of(const std::string& text)
{
    sdp_session s;
    sdp_session_init(s, from_std(text));
    return s;
}

// Converts a whole list at once, so that one EXPECT_EQ checks the count, the order and every
// element and shows both lists when they differ.
std::vector<std::string> texts(const std::vector<str>& list)
{
    std::vector<std::string> out;
    for (const str& s : list)
        out.push_back(to_std(s));
    return out;
}

// Session id and version differ by one, so reading one in place of the other fails a check. The
// direction stands before the first "m=" line, and only the audio description has RTP/SAVP and a
// crypto line, which lets the tests tell session from media values and secure from plain ones.
const std::string offer =
    "v=0\r\n"
    "o=alice 2890844526 2890844527 IN IP4 192.0.2.10\r\n"
    "s=call\r\n"
    "c=IN IP4 192.0.2.10\r\n"
    "b=AS:64\r\n"
    "t=0 0\r\n"
    "a=sendonly\r\n"
    "a=group:BUNDLE a\r\n"
    "m=audio 49170 RTP/SAVP 0 8 101\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abc\r\n"
    "a=ptime:20\r\n"
    "m=video 51372 RTP/AVP 99\r\n"
    "a=rtpmap:99 h263-1998/90000\r\n";

} // namespace

// Reads the offer once and checks the fields first, then the lookups by attribute name on the same
// session.
TEST(SdpSession, ReadsSessionAndMedia)
{
    sdp_session s = sdp_of(offer);
    EXPECT_EQ(to_std(s.origin_user), "alice");
    EXPECT_EQ(to_std(s.session_id), "2890844526");
    EXPECT_EQ(to_std(s.session_version), "2890844527");
    EXPECT_EQ(to_std(s.origin_address), "192.0.2.10");
    EXPECT_EQ(to_std(s.session_name), "call");
    EXPECT_EQ(to_std(s.connection_address), "192.0.2.10");
    EXPECT_EQ(to_std(s.bandwidth), "AS:64");
    EXPECT_EQ(to_std(s.timing), "0 0");
    // Two "a=" lines stand before the first "m="; only the group line stays here, because the
    // direction was taken out of the list.
    EXPECT_EQ(texts(s.attributes), std::vector<std::string>{ "a=group:BUNDLE a" });
    ASSERT_EQ(s.media.size(), 2u);
    const sdp_media& audio = s.media[0];
    EXPECT_EQ(to_std(audio.media_type), "audio");
    EXPECT_EQ(to_std(audio.port), "49170");
    EXPECT_EQ(to_std(audio.protocol), "RTP/SAVP");
    // The outer parentheses keep the commas of the brace list from splitting the macro's
    // arguments. A list with one element needs none.
    EXPECT_EQ(texts(audio.formats), (std::vector<std::string>{ "0", "8", "101" }));
    // Two rtpmap lines, the crypto line and ptime make four; the direction is not counted because
    // it is held in its own field.
    EXPECT_EQ(audio.attributes.size(), 4u);
    // The session-level direction goes to the first description only.
    EXPECT_EQ(to_std(audio.direction), "a=sendonly");
    EXPECT_EQ(to_std(s.media[1].direction), "");
    EXPECT_EQ(to_std(sdp_audio_media_value(s)), "sendonly");
    EXPECT_FALSE(sdp_has_no_media(s));

    EXPECT_EQ(to_std(sdp_media_attribute(audio, str_from_cstr("ptime"))), "20");
    // Two rtpmap lines match. The single lookup stops at the first, payload type 0, while the list
    // lookup below gives both in their order.
    EXPECT_EQ(to_std(sdp_media_attribute(audio, str_from_cstr("rtpmap"))), "0 PCMU/8000");
    EXPECT_EQ(texts(sdp_media_attributes(audio, str_from_cstr("rtpmap"))),
              (std::vector<std::string>{ "0 PCMU/8000", "8 PCMA/8000" }));
    // Names are compared with their case, so "Ptime" does not find "a=ptime:20".
    EXPECT_EQ(to_std(sdp_media_attribute(audio, str_from_cstr("Ptime"))), "");
    EXPECT_EQ(to_std(sdp_session_attribute(s, str_from_cstr("group"))), "BUNDLE a");
    EXPECT_EQ(to_std(sdp_session_attribute(s, str_from_cstr("sendonly"))), "");
}

// Compares the whole text with one literal, so a moved, missing or extra line fails. Against the
// offer two things differ: "IP4" has become the placeholder in "o=" and "c=", and the "a=sendonly"
// line is gone.
TEST(SdpSession, WritesInItsLineOrder)
{
    sdp_session s = sdp_of(offer);
    EXPECT_EQ(to_std(write_sdp(s, true)),
              "v=0\r\n"
              "o=alice 2890844526 2890844527 IN {x-pre-ipv} 192.0.2.10\r\n"
              "s=call\r\n"
              "c=IN {x-pre-ipv} 192.0.2.10\r\n"
              "b=AS:64\r\n"
              "t=0 0\r\n"
              "a=group:BUNDLE a\r\n"
              "m=audio 49170 RTP/SAVP 0 8 101\r\n"
              "a=rtpmap:0 PCMU/8000\r\n"
              "a=rtpmap:8 PCMA/8000\r\n"
              "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abc\r\n"
              "a=ptime:20\r\n"
              "m=video 51372 RTP/AVP 99\r\n"
              "a=rtpmap:99 h263-1998/90000\r\n");
    // Without crypto the key lines go and the profile reads RTP/AVP.
    std::string plain = to_std(write_sdp(s, false));
    // The rtpmap and ptime lines do not depend on the flag; only the key line and the profile in
    // the "m=" line change.
    EXPECT_EQ(plain.find("a=crypto"), std::string::npos);
    EXPECT_NE(plain.find("m=audio 49170 RTP/AVP 0 8 101\r\n"), std::string::npos);
    // RTP/SAVP without any crypto line is written RTP/AVP even with crypto.
    sdp_session bare = sdp_of("v=0\r\nm=audio 1 RTP/SAVP 0\r\na=crypto-x:1\r\n");
    // "a=crypto-x:1" starts with the same letters but has another attribute name. It does not
    // count as a key line, so the profile falls back although crypto was asked for.
    EXPECT_NE(to_std(write_sdp(bare, true)).find("m=audio 1 RTP/AVP 0\r\n"), std::string::npos);
    // Other profiles stay as they are; no formats is the single format 0.
    sdp_session t38 = sdp_of("v=0\r\nm=image 4000 udptl t38\r\nm=audio 5 RTP/AVP\r\n");
    std::string written = to_std(write_sdp(t38, false));
    EXPECT_NE(written.find("m=image 4000 udptl t38\r\n"), std::string::npos);
    EXPECT_NE(written.find("m=audio 5 RTP/AVP 0\r\n"), std::string::npos);
    // No bandwidth line when there is none.
    EXPECT_EQ(written.find("b="), std::string::npos);
}

// Changes the direction of one session and shows that neither the written text nor the comparison
// notices, then checks how direction lines are told from ordinary attributes.
TEST(SdpSession, DirectionsAreHeldApart)
{
    sdp_session s = sdp_of(offer);
    // Taken while the audio direction is still "sendonly"; the same bytes are expected again after
    // the change to "inactive".
    std::string before = to_std(write_sdp(s, true));
    sdp_set_audio_media_value(s, str_from_cstr("inactive"));
    EXPECT_EQ(to_std(sdp_audio_media_value(s)), "inactive");
    EXPECT_EQ(to_std(s.media[1].direction), ""); // video keeps none
    EXPECT_EQ(to_std(write_sdp(s, true)), before);

    sdp_session other = sdp_of(offer);
    // At this point the two sessions hold different audio directions, "inactive" and "sendonly",
    // and still count as the same.
    EXPECT_TRUE(sdp_same(s, other));
    // The version goes from 2890844527 to 2890844528. It is part of the "o=" line, so this one
    // digit is enough to make the written texts differ.
    other.session_version = str_from_cstr("2890844528");
    EXPECT_TRUE(sdp_differs(s, other));

    // The last direction line of a description wins; only lower case counts.
    sdp_session lines = sdp_of("m=audio 1 RTP/AVP 0\r\na=recvonly\r\na=inactive\r\na=SENDONLY\r\n");
    // "a=recvonly" is read first and then replaced by "a=inactive". The upper-case line is no
    // direction, so it neither replaces the value nor disappears: it stays in the attribute list.
    EXPECT_EQ(to_std(sdp_audio_media_value(lines)), "inactive");
    EXPECT_EQ(texts(lines.media[0].attributes), std::vector<std::string>{ "a=SENDONLY" });
    EXPECT_EQ(to_std(sdp_audio_media_value(sdp_of("m=audio 1 RTP/AVP 0\r\n"))), "");
    EXPECT_EQ(to_std(sdp_audio_media_value(sdp_of("m=video 1 RTP/AVP 31\r\n"))), "sendrecv");
}

// Gives the reader mixed line ends, letter cases and blanks. The first text alone uses LF, CR and
// CR LF as line ends.
TEST(SdpSession, ReadsOddLayouts)
{
    // The only "c=" line stands in the audio description: it gives the
    // session's address and also stays with the description.
    sdp_session media_c = sdp_of("v=0\no=- 1 1 IN IP4 0.0.0.0\rs=-\r\nm=audio 7 RTP/AVP 0\nc=IN IP4 10.0.0.1\n");
    EXPECT_EQ(to_std(media_c.connection_address), "10.0.0.1");
    EXPECT_EQ(texts(media_c.media[0].attributes), std::vector<std::string>{ "c=IN IP4 10.0.0.1" });
    std::string written = to_std(write_sdp(media_c, false));
    // The address is written twice: once in the session's "c=" line with the placeholder, and once
    // as the description's own line, which is copied whole and so keeps "IP4".
    EXPECT_NE(written.find("c=IN {x-pre-ipv} 10.0.0.1\r\n"), std::string::npos);
    EXPECT_NE(written.find("c=IN IP4 10.0.0.1\r\n"), std::string::npos);

    // Type letters of session values in any case; "m=" only in lower case.
    sdp_session upper = sdp_of("O=u 5 6 IN IP4 1.2.3.4\r\nS=name\r\nM=audio 1 RTP/AVP 0\r\n");
    // The "O=" line is accepted, and its second word is the id: "u 5 6 ..." gives 5.
    EXPECT_EQ(to_std(upper.session_id), "5");
    EXPECT_EQ(to_std(upper.session_name), "name");
    // "M=audio" opens no description, so the list stays empty and the session counts as having no
    // media.
    EXPECT_TRUE(upper.media.empty());
    EXPECT_TRUE(sdp_has_no_media(upper));

    // Formats from the fourth word; lines without "=" second are skipped.
    sdp_session spaced = sdp_of("m=audio  9   RTP/AVP\t0  8 \r\nnot a line\r\nm =video 1 RTP/AVP 31\r\n");
    // In "m =video" the second character is a blank, not "=", so the line is skipped and opens no
    // second description.
    ASSERT_EQ(spaced.media.size(), 1u);
    // Several blanks in a row, or a tab, separate words like a single blank. Otherwise the double
    // blank after "audio" would give an empty port.
    EXPECT_EQ(to_std(spaced.media[0].port), "9");
    EXPECT_EQ(texts(spaced.media[0].formats), (std::vector<std::string>{ "0", "8" }));
    // The skipped lines must not turn up among the attributes of the description they follow.
    EXPECT_TRUE(spaced.media[0].attributes.empty());
    // A description exists here but lists no formats. write_sdp would give the same description
    // the format 0, so the written text cannot answer this question.
    EXPECT_TRUE(sdp_has_no_media(sdp_of("m=audio 1 RTP/AVP\r\n")));
    EXPECT_TRUE(sdp_of("").media.empty());
}

// Checks the defaults, then that an assigned copy shares no lists with its source, then that
// clearing brings the defaults back.
TEST(SdpSession, DefaultsAndCopies)
{
    sdp_session s;
    sdp_session_default_init(s);
    EXPECT_EQ(to_std(s.origin_user), "-");
    EXPECT_EQ(to_std(s.session_name), "-");
    EXPECT_EQ(to_std(s.timing), "0 0");
    std::string id = to_std(s.session_id);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
    // The id is a plain decimal number without leading zeros. A lone "0" is allowed because the
    // range starts at 0.
    EXPECT_TRUE(id == "0" || id[0] != '0');
    EXPECT_EQ(to_std(s.session_version), id);

    sdp_session copy;
    sdp_session source = sdp_of(offer);
    sdp_session_assign(copy, source);
    EXPECT_TRUE(sdp_same(copy, source));
    // Changes the copy only. The source must still have its three formats 0, 8 and 101; a shared
    // list would show four.
    copy.media[0].formats.push_back(str_from_cstr("9"));
    EXPECT_EQ(source.media[0].formats.size(), 3u);

    sdp_session_clear(copy);
    EXPECT_TRUE(copy.media.empty() && copy.attributes.empty());
    EXPECT_TRUE(string_is_empty(copy.connection_address) && string_is_empty(copy.bandwidth));
    EXPECT_EQ(to_std(copy.origin_user), "-");
    // The new id is random, so its value cannot be compared with a literal; what can be checked is
    // that the version equals it.
    EXPECT_EQ(to_std(copy.session_version), to_std(copy.session_id));
}

// Takes an offer from a real SIP tool through reading, writing and reading again. The scenario is
// printed by the installed sipp, so the body is cut out of its output and completed here first.
TEST(SdpSession, SippUacOfferSurvivesWritingAndReading)
{
    // Without the tool the test is skipped and not failed, so the suite still runs on machines
    // that lack it.
    if (!run_ok("command -v sipp"))
        GTEST_SKIP() << "sipp (sip-tester) is not installed";
    // The offer of the first <send> of SIPp's built-in uac scenario, with
    // the values SIPp puts in for its keywords.
    std::string scenario = run("sipp -sd uac");
    size_t at = scenario.find("v=0");
    ASSERT_NE(at, std::string::npos);
    std::string body;
    for (const std::string& raw : lines_of(scenario.substr(at))) {
        size_t a = raw.find_first_not_of(" \t");
        // A line with nothing but blanks ends the body; what follows it in the scenario is not
        // SDP.
        if (a == std::string::npos)
            break;
        // Drops the indentation of the scenario text. With it "=" would not be the second
        // character, and the reader would skip every such line.
        std::string line = raw.substr(a);
        // The keys include their brackets, so "[local_ip]" cannot match inside "[local_ip_type]"
        // and the order of the pairs does not matter.
        for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
                 { "[local_ip_type]", "4" }, { "[media_ip_type]", "4" },
                 { "[local_ip]", "127.0.0.1" }, { "[media_ip]", "127.0.0.1" },
                 { "[media_port]", "6000" } }) {
            // Repeats until the keyword is gone, since a line may hold it more than once. It ends
            // because no value contains a keyword.
            for (size_t k; (k = line.find(key)) != std::string::npos;)
                line.replace(k, key.size(), value);
        }
        body += line + "\r\n";
    }
    sdp_session s = sdp_of(body);
    ASSERT_EQ(s.media.size(), 1u);
    EXPECT_EQ(to_std(s.media[0].media_type), "audio");
    EXPECT_EQ(to_std(s.media[0].port), "6000");
    EXPECT_EQ(texts(s.media[0].formats), std::vector<std::string>{ "0" });
    std::string written = to_std(write_sdp(s, true));
    // Every m= and a= line comes back in its order.
    std::vector<std::string> sent, back;
    for (const std::string& l : lines_of(body))
        if (l.rfind("m=", 0) == 0 || l.rfind("a=", 0) == 0)
            sent.push_back(l);
    for (const std::string& l : lines_of(written))
        if (l.rfind("m=", 0) == 0 || l.rfind("a=", 0) == 0)
            back.push_back(l);
    // Holds only for an offer without direction lines, since the writer leaves those out, and with
    // a profile that the writer does not change.
    EXPECT_EQ(back, sent);
    EXPECT_FALSE(sent.empty());
    sdp_session again = sdp_of(written);
    // The written text still holds the unfilled placeholder. It is one word, just as "IP4" is, so
    // the address remains word 6 of "o=" and reads back correctly.
    EXPECT_TRUE(sdp_same(again, s));
    EXPECT_EQ(to_std(again.origin_address), "127.0.0.1");
}

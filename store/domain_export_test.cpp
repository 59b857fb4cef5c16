// The domain export: the document's form and order on a fixture domain,
// checked piece by piece and by python3's expat, the file numbering, and
// the archive as GNU tar and python3's tarfile list it.
#include "store/domain_export.h"

#include <gtest/gtest.h>

#include "core/encoding.h"
#include "core/shell_test_util.h"
#include "runtime/startup_options.h"
#include "runtime/version.h"
#include "store/domain_archive_test_util.h"

using namespace archive_test;

namespace {

std::string prolog() { return std::string("<?xml version=\"1.0\"?>\r\n<domain version=\"") + telsrvd_version + "\">"; }

std::string document_of(const std::string& archive)
{
    return archive_entries(S(archive))["domain.xml"];
}

class DomainExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        fresh_system("a");
        log_capture_all();
    }
    void TearDown() override { domain_archive_hooks = domain_archive_services{}; }
};

} // namespace

TEST_F(DomainExport, DomainWithoutRowsGivesItsElementAndOneEntry)
{
    int d = add_domain("empty.example", {});
    add_domain("other.example", { "other.example" });
    std::string archive = export_of(d);
    EXPECT_EQ(entry_order(archive), std::vector<std::string>{ "domain.xml" });
    EXPECT_EQ(document_of(archive), prolog() + "<domains><name>empty.example</name></domains></domain>");
}

TEST_F(DomainExport, FixtureDocumentPiecesInOrder)
{
    fixture_ids f = build_fixture();
    std::string doc = document_of(export_of(f.domain));
    std::string t64 = to_std(base64_encode(S(chat_body()), 18));
    ASSERT_NE(t64.find("\r\n"), std::string::npos);
    const std::vector<std::string> pieces = {
        prolog(),
        "<domains><default_dialplan>plan1</default_dialplan><default_location>HQ</default_location>"
        "<display>Test &lt;Domain&gt; &amp; co</display><moh>music</moh><name>localhost</name></domains>",
        "<alias>localhost</alias><alias>127.0.0.1</alias>",
        "<admins><name>admin</name><password>admin pw</password></admins>",
        "<weblogin><account>100</account><address>127.0.0.1</address></weblogin>",
        "<adrbook><name>Shared</name><number>555</number></adrbook>",
        "<webpages><content>&lt;p&gt;hi&lt;/p&gt;</content><name>home</name></webpages>",
        "<btmpl><buttons>[]</buttons><defaults>[{&quot;vendor&quot;:&quot;x&quot;}]</defaults><name>tpl</name></btmpl>",
        "<did><name>+4930999</name><trunk>carrier</trunk><type>did</type><wav>1</wav></did>",
        "<users><dial_plan>plan1</dial_plan><epid>epid-100</epid><location>HQ</location><type>extensions</type>"
        "<primary-name><display>100</display><name>100</name><type>acc</type></primary-name>"
        "<alias-name><display>alice</display><name>alice</name><type>acc</type><wav>2</wav></alias-name>"
        "<chat><remote>@101</remote><local>@100</local><user>100</user><last>101</last><new>true</new>"
        "<stamp>1700000001</stamp><c><i>1</i><c>text/plain</c><t>" + t64 + "</t><p></p><m>m&lt;1&gt;</m></c></chat>"
        "<body><first_name>0</first_name><mb_pin>4711</mb_pin><name_use>3</name_use><password>sip secret</password>"
        "<personal>2</personal><personal_greetings>4 5</personal_greetings><picture>6</picture>"
        "<adrbook><name>Mine</name></adrbook><webpages><name>own</name></webpages>"
        "<messages><filename>7</filename><mp3>8</mp3><new>true</new><start>1700000000</start><type>vmail</type>"
        "</messages></body></users>",
        "<users><type>extensions</type><primary-name><display>101</display><name>101</name><type>acc</type>"
        "</primary-name><alias-name><display>+4930123</display><name>+4930123</name><trunk>carrier</trunk>"
        "<type>did</type></alias-name><body><password>other secret</password></body></users>",
        "<users><type>acds</type><primary-name><display>200</display><name>200</name><type>acc</type></primary-name>"
        "<body><moh>music</moh><timeout>30</timeout><wavfile0>9</wavfile0></body></users>",
        "<body><on>true</on><trunk>carrier</trunk></body></users>",
        "<body><wavfile>10</wavfile><wf2>11</wf2></body></users>",
        "<body><wavfile>12</wavfile></body></users>",
        "<body><display>Paging</display><start_page_audio>welcome</start_page_audio></body></users>",
        "<macs><adr>0004f2000001</adr><pass>device pw</pass><templ>tpl</templ><user>100 101</user></macs>",
        "<images><content>13</content><mime>image/png</mime><user>100</user></images>",
        "<audiofiles><desc>welcome</desc><name>14</name></audiofiles>",
        "<trunks><name>carrier</name><reg_pass>trunk secret</reg_pass><reg_user>user&lt;1&gt;</reg_user></trunks>",
        "<dial_plan><name>plan1</name><dial_plan_entry><pattern>0*</pattern><preference>0</preference>"
        "<trunk>carrier</trunk></dial_plan_entry><dial_plan_entry><pattern>00*</pattern><trunk>shared</trunk>"
        "</dial_plan_entry></dial_plan></domain>",
    };
    size_t at = 0;
    for (const std::string& p : pieces) {
        size_t found = doc.find(p, at);
        EXPECT_NE(found, std::string::npos) << p << "\n--- after " << at << " in\n" << doc;
        if (found != std::string::npos)
            at = found + p.size();
    }
    EXPECT_EQ(at, doc.size());
    EXPECT_EQ(doc.find("vm_indicator"), std::string::npos);
    EXPECT_EQ(doc.find("last_state"), std::string::npos);
    EXPECT_EQ(doc.find("u-1"), std::string::npos) << "trunk uuid";
    EXPECT_EQ(doc.find("<leg>"), std::string::npos);
    size_t breaks = 0;
    for (size_t i = prolog().size(); i < doc.size(); i++)
        breaks += doc[i] == '\n';
    EXPECT_EQ(breaks, 1u) << "line breaks only inside the chat's Base64";
}

TEST_F(DomainExport, FilesAreNumberedAsMetAndFollowInByteOrder)
{
    fixture_ids f = build_fixture();
    std::string archive = export_of(f.domain);
    EXPECT_EQ(entry_order(archive), (std::vector<std::string>{ "domain.xml", "1", "10", "11", "12", "13", "14", "2",
                                                               "3", "4", "5", "6", "7", "8", "9" }));
    auto entries = archive_entries(S(archive));
    const std::vector<std::string> want = { "DID-RECORDING", "ALICE", "NAME-100", "GREETING-1", "GREETING-2",
                                            "BMP-100", "VOICEMAIL", "MP3", "QUEUE-0", "ATT", "ATT-2", "IVR",
                                            "PNGDATA", "AUDIO" };
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(entries[std::to_string(i + 1)], want[i]) << i + 1;
}

TEST_F(DomainExport, ExtensionFileRules)
{
    int d = add_domain("x.example", {});
    int a = add_account(d, { "100" }, "extensions");
    int b = add_account(d, { "101" }, "extensions");
    int c = add_account(d, { "102" }, "extensions");
    int row_a = add_type_row(a, extensions);
    // Greeting 2 is missing: 3 takes the next number.
    set(extensions, row_a, extensions_personal_greetings, S("1 2 3"), false, false);
    put_file("recordings/personal" + id(a) + "-1.wav", "G1");
    put_file("recordings/personal" + id(a) + "-3.wav", "G3");
    put_file("recordings/personal" + id(a) + "-2.wav", "");
    set(extensions, row_a, extensions_personal, S("other"), false, false);
    // "true" without a file, and a value other than "true", both go.
    set(extensions, row_a, extensions_name_use, S("true"), false, false);
    set(extensions, row_a, extensions_picture, S("https://pics.example/p.png"), true, false);
    int row_b = add_type_row(b, extensions);
    set(extensions, row_b, extensions_name_use, S("false"), false, false);
    put_file("recordings/name" + id(b) + ".wav", "NAME");
    // A local picture whose file is missing keeps its URL.
    set(extensions, row_b, extensions_picture, S("http://{x-pre-http}/images/extensions" + id(b) + ".bmp"), true,
        false);
    // c has no extensions row: a body of its lists only.
    add_row(adrbook, { { &adrbook_domain, id(d) }, { &adrbook_user, id(c) }, { &adrbook_name, "C" } });
    add_row(messages, { { &messages_user, id(c) }, { &messages_filename, "recordings/gone.wav" } });

    std::string archive = export_of(d);
    std::string doc = document_of(archive);
    EXPECT_NE(doc.find("<body><personal>other</personal><personal_greetings>1 2</personal_greetings>"
                       "<picture>https://pics.example/p.png</picture></body>"),
              std::string::npos)
        << doc;
    EXPECT_NE(doc.find("<body><picture>http://{x-pre-http}/images/extensions" + id(b) + ".bmp</picture></body>"),
              std::string::npos)
        << doc;
    EXPECT_NE(doc.find("<body><adrbook><name>C</name></adrbook><messages><filename>3</filename></messages></body>"),
              std::string::npos)
        << doc;
    auto entries = archive_entries(S(archive));
    EXPECT_EQ(entries["1"], "G1");
    EXPECT_EQ(entries["2"], "G3");
    EXPECT_EQ(entries.count("3"), 1u) << "a message's file goes in even when missing";
    EXPECT_EQ(entries["3"], "");
}

TEST_F(DomainExport, AccountOfAnotherTypeHasNoBodyAndIsLogged)
{
    int d = add_domain("x.example", {});
    int a = add_account(d, { "100" }, "hunts");
    set(users, a, users_type, S("gateways"), true, false);
    std::string doc = document_of(export_of(d));
    EXPECT_NE(doc.find("<users><type>gateways</type><primary-name><display>100</display><name>100</name>"
                       "<type>acc</type></primary-name></users>"),
              std::string::npos)
        << doc;
    EXPECT_TRUE(was_logged("Cannot serialize type gateways"));
}

TEST_F(DomainExport, ExpatParsesTheDocumentInTheElementOrder)
{
    if (!run_ok("python3 -c 'import xml.parsers.expat'"))
        GTEST_SKIP() << "python3 missing";
    fixture_ids f = build_fixture();
    put_file("doc.xml", document_of(export_of(f.domain)));
    std::vector<std::string> lines =
        lines_of(run_checked("python3 '" + source_path("store/domain_archive_test.py") + "' order doc.xml"));
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], std::string("domain ") + telsrvd_version);
    EXPECT_EQ(lines[1], "domains alias admins weblogin adrbook webpages btmpl did users macs images audiofiles "
                        "trunks dial_plan");
    EXPECT_EQ(lines[2], "dial_plan epid location type primary-name alias-name chat body");
    EXPECT_EQ(lines[3], "type primary-name alias-name body");
}

TEST_F(DomainExport, GnuTarAndTarfileListTheArchive)
{
    if (!run_ok("tar --version") || !run_ok("python3 -c 'import tarfile'"))
        GTEST_SKIP() << "tar or python3 missing";
    fixture_ids f = build_fixture();
    std::string archive = export_of(f.domain);
    put_file("export.tar", archive);
    std::vector<std::string> order = entry_order(archive);
    std::vector<std::string> gnu = lines_of(run_checked("tar --numeric-owner -tvf export.tar"));
    std::vector<std::string> py =
        lines_of(run_checked("python3 '" + source_path("store/domain_archive_test.py") + "' tar export.tar"));
    ASSERT_EQ(gnu.size(), order.size());
    ASSERT_EQ(py.size(), order.size());
    for (size_t i = 0; i < order.size(); i++) {
        SCOPED_TRACE(gnu[i]);
        EXPECT_EQ(gnu[i].substr(0, 19), "-rw-r--r-- 500/100 ");
        EXPECT_EQ(gnu[i].substr(gnu[i].size() - order[i].size() - 1), " " + order[i]);
        EXPECT_EQ(py[i], order[i] + "\t0100644\t500\t100\t0");
    }
    ASSERT_TRUE(run_ok("mkdir -p x && tar -xf export.tar -C x"));
    auto entries = archive_entries(S(archive));
    for (const auto& e : entries)
        EXPECT_EQ(file_text("x/" + e.first), e.second) << e.first;
}

// The recordings of an account: fixed names, the web playback's kind words,
// and the picture file named by the upload's link, which the bulk clear
// removes: only a plain name in recordings/ may come out.
TEST_F(DomainExport, RecordingPathsOfAnAccount)
{
    int d = add_domain("rec.example", {});
    int e = 0;
    while (e < 42)
        e = add_account(d, { "x" + std::to_string(e) }, "extensions");
    ASSERT_EQ(e, 42);
    add_type_row(e, extensions);
    int hunt = add_account(d, { "h" }, "hunts");
    EXPECT_EQ(to_std(name_recording_path(e)), "recordings/name42.wav");
    EXPECT_EQ(to_std(ringback_recording_path(e)), "recordings/ringback42.wav");
    EXPECT_EQ(to_std(personal_greeting_path(e, S("3"))), "recordings/personal42-3.wav");

    static const struct {
        const char* kind;
        const char* want;
    } kinds[] = {
        { "personal12", "recordings/personal42-12.wav" }, { "personal", "" },
        { "personalx", "" }, { "name", "recordings/name42.wav" }, { "Name", "" },
        { "ringback", "recordings/ringback42.wav" }, { "../x", "" }, { "", "" },
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        EXPECT_EQ(to_std(recording_path_by_kind(e, S(k.kind))), k.want);
        EXPECT_EQ(to_std(recording_path_by_kind(hunt, S(k.kind))), "");
    }

    static const struct {
        const char* link;
        const char* want;
    } pictures[] = {
        { "http://{x-pre-http}/images/pic42.png", "recordings/pic42.png" },
        { "https://other.example/images/pic42.png", "" },
        { "", "" },
        { "http://{x-pre-http}/images/", "" },
        { "http://{x-pre-http}/images/../telsrvd.conf", "" },
        { "http://{x-pre-http}/images/sub/pic.png", "" },
        { "http://{x-pre-http}/images/..", "" },
        { "http://{x-pre-http}/images/a\\b.png", "" },
    };
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.link);
        set_account_setting(e, S("picture"), S(p.link));
        EXPECT_EQ(to_std(user_picture_path(e)), p.want);
    }
}

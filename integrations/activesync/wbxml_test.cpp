// The WBXML decoder: the table's pinned tokens, the failure cases, and
// answers encoded by python from the published code pages (the tests'
// own encoder, tests/tools/wbxml_codec.py) decoded back.
#include "integrations/activesync/wbxml.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "core/test_util.h"

namespace {

// Takes ints because a braced list of char would refuse values above 0x7F, such as 0xC3, as
// narrowing; the cast below keeps the low eight bits.
str bytes(std::initializer_list<int> list)
{
    // A std::string carries its own length, so the 0x00 bytes of headers, page switches and string
    // ends stay in the document, where a C literal would be cut at the first one.
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return from_std(s);
}

TEST(Wbxml, TableHoldsTheSixPagesWithTheirTokens)
{
    init_wbxml_code_pages();
    // Called twice on purpose: the sizes further down must come out the same after the second
    // fill.
    init_wbxml_code_pages();
    // A token means nothing without its page: 0x16 is Commands on page 0 and FolderSync on page 7.
    // The rows with an empty name are the absent cases, two tokens missing from page 0 and the
    // whole of page 2.
    static const struct { int page; int token; const char* name; } rows[] = {
        { 0, 0x05, "Sync" }, { 0, 0x0B, "SyncKey" }, { 0, 0x0F, "Collection" }, { 0, 0x12, "CollectionId" },
        { 0, 0x14, "MoreAvailable" }, { 0, 0x16, "Commands" }, { 0, 0x1C, "Collections" },
        { 0, 0x1D, "ApplicationData" }, { 0, 0x29, "HeartbeatInterval" }, { 0, 0x0C, "" },
        { 7, 0x16, "FolderSync" }, { 7, 0x12, "SyncKey" }, { 7, 0x0E, "Changes" }, { 7, 0x17, "Count" },
        { 17, 0x1B, "Status" }, { 1, 0x1F, "FirstName" }, { 1, 0x29, "LastName" }, { 4, 0x17, "Location" },
        { 4, 0x3B, "OnlineMeetingExternalLink" }, { 12, 0x0E, "MMS" }, { 2, 0x05, "" }, { 0, 0x3F, "" },
    };
    for (const auto& r : rows) {
        // Both numbers are printed in decimal, so a failure for page 7, token 0x16 is traced as
        // 7/22.
        SCOPED_TRACE(std::to_string(r.page) + "/" + std::to_string(r.token));
        EXPECT_EQ(to_std(wbxml_tag_name(r.page, r.token)), r.name);
    }
    // The names above are samples; the sizes catch an entry lost or added elsewhere on a page.
    static const struct { int page; size_t count; } sizes[] = {
        { 0, 32 }, { 1, 54 }, { 4, 44 }, { 7, 15 }, { 12, 10 }, { 17, 7 },
    };
    // Stands after the lookups and before the loop. A lookup that inserted the absent page 2 would
    // make this 7, and the operator[] in the loop would itself add a page that was missing.
    EXPECT_EQ(wbxml_code_pages.size(), 6u);
    for (const auto& s : sizes)
        EXPECT_EQ(wbxml_code_pages[s.page].size(), s.count) << s.page;
}

// Each complete document begins with the four skipped header bytes. A tag byte is the token plus
// 0x40 when content follows, so on page 7 0x56 is 0x40 + 0x16, FolderSync. In that row 0x4C opens
// Status, 0x03 0x31 0x00 is the inline text "1", and the two 0x01 close Status and then
// FolderSync.
TEST(Wbxml, DecodesAndRefuses)
{
    static const struct {
        const char* what;
        str document;
        // An empty text is wanted for a refusal and also for a document with no tags, as in
        // "header only"; the result does not tell the two apart.
        const char* want;
    } rows[] = {
        { "header only", bytes({ 0x03, 0x01, 0x6A, 0x00 }), "" },
        { "short", bytes({ 0x03, 0x01 }), "" },
        { "FolderSync status",
          bytes({ 0x03, 0x01, 0x6A, 0x00, 0x00, 0x07, 0x56, 0x4C, 0x03, 0x31, 0x00, 0x01, 0x01 }),
          "<FolderSync><Status>1</Status></FolderSync>" },
        { "content-less tag stays open",
          bytes({ 0x03, 0x01, 0x6A, 0x00, 0x4F, 0x14, 0x56, 0x01, 0x01 }),
          "<Collection><MoreAvailable><Commands></Commands></MoreAvailable></Collection>" },
        { "END with nothing open", bytes({ 0x03, 0x01, 0x6A, 0x00, 0x01, 0x45, 0x01, 0x01 }), "<Sync></Sync>" },
        { "ClientId after output", bytes({ 0x03, 0x01, 0x6A, 0x00, 0x45, 0x4C }), "" },
        { "STR_I without terminator", bytes({ 0x03, 0x01, 0x6A, 0x00, 0x45, 0x03, 0x41 }), "" },
        { "STR_I at the end", bytes({ 0x03, 0x01, 0x6A, 0x00, 0x45, 0x03 }), "" },
        { "SWITCH_PAGE at the end", bytes({ 0x03, 0x01, 0x6A, 0x00, 0x45, 0x00 }), "" },
        { "unknown page, no tag", bytes({ 0x03, 0x01, 0x6A, 0x00, 0x45, 0x00, 0x09, 0x01 }), "<Sync></Sync>" },
        { "open at the end", bytes({ 0x03, 0x01, 0x6A, 0x00, 0x45, 0x5C, 0x03, 'x', 0x00 }), "<Sync><Collections>x</Collections></Sync>" },
        { "unknown page, then a tag", bytes({ 0x03, 0x01, 0x6A, 0x00, 0x00, 0x09, 0x45 }), "" },
        { "page kept across END",
          bytes({ 0x03, 0x01, 0x6A, 0x00, 0x00, 0x07, 0x4E, 0x01, 0x57, 0x01 }), "<Changes></Changes><Count></Count>" },
        { "ENTITY", bytes({ 0x03, 0x01, 0x6A, 0x00, 0x45, 0x02, 0x41 }), "" },
        { "LITERAL", bytes({ 0x03, 0x01, 0x6A, 0x00, 0x04, 0x00 }), "" },
        { "STR_T", bytes({ 0x03, 0x01, 0x6A, 0x00, 0x45, 0x83, 0x00 }), "" },
        { "OPAQUE", bytes({ 0x03, 0x01, 0x6A, 0x00, 0x45, 0xC3, 0x01, 0x41 }), "" },
        { "attribute flag", bytes({ 0x03, 0x01, 0x6A, 0x00, 0x85, 0x01 }), "" },
        { "PI", bytes({ 0x03, 0x01, 0x6A, 0x00, 0x43 }), "" },
        { "markup in a string is text",
          bytes({ 0x03, 0x01, 0x6A, 0x00, 0x00, 0x04, 0x57, 0x03, 'P', '<', '/', 'L', '>', '&', 0x00, 0x01 }),
          "<Location>P&lt;/L&gt;&amp;</Location>" },
    };
    // The bytes 0x43, 0x83 and 0xC3 all become 0x03, the STR_I token, once the two flag bits are
    // masked off, so the decoder has to judge the whole byte. Otherwise the STR_T row, 0x83 0x00,
    // would read as an empty string and give an empty Sync element instead of a refusal.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // A refusal drops what was already written: in "ClientId after output" Sync has been
        // opened when token 0x0C fails, and still nothing of it may come back. A switch to an
        // unknown page is no failure by itself, only a tag looked up there is.
        EXPECT_EQ(to_std(wbxml_to_xml(r.document)), r.want);
    }
}

// The answer text encoded by python, then decoded.
std::string round_trip(const std::string& xml)
{
    // The stream is a temporary, closed and flushed at the end of this statement, so the whole
    // text is on disk before the command reads it.
    std::ofstream("answer.xml") << xml;
    // The XML goes in through standard input, so its quotes and angle brackets never meet the
    // shell's quoting.
    std::string encoded = run("python3 '" + source_path("tests/tools/wbxml_codec.py") + "' encode < answer.xml");
    // Without this check an encoder that printed nothing would pass the ClientId row, since an
    // empty document also decodes to the empty text wanted there.
    EXPECT_FALSE(encoded.empty()) << xml;
    return to_std(wbxml_to_xml(from_std(encoded)));
}

TEST(Wbxml, DecodesAnswersOfThePublishedCodePages)
{
    // Tries the XML module as well as the interpreter; without them the test is skipped instead of
    // failing row by row.
    if (!run_ok("python3 -c 'import xml.etree.ElementTree'"))
        GTEST_SKIP() << "python3 missing";
    static const struct {
        const char* what;
        // The page attributes are for the encoder, which picks the code page by them. They travel
        // as page switches and so are absent from the wanted text.
        const char* sent;
        const char* want;
    } rows[] = {
        { "FolderSync",
          "<FolderSync page='FolderHierarchy'><Status>1</Status><SyncKey>1</SyncKey><Changes><Count>2</Count>"
          "<Add><ServerId>1</ServerId><ParentId>0</ParentId><DisplayName>Contacts</DisplayName><Type>9</Type></Add>"
          "<Add><ServerId>12</ServerId><ParentId>0</ParentId><DisplayName>Calendar</DisplayName><Type>8</Type></Add>"
          "</Changes></FolderSync>",
          "<FolderSync><Status>1</Status><SyncKey>1</SyncKey><Changes><Count>2</Count>"
          "<Add><ServerId>1</ServerId><ParentId>0</ParentId><DisplayName>Contacts</DisplayName><Type>9</Type></Add>"
          "<Add><ServerId>12</ServerId><ParentId>0</ParentId><DisplayName>Calendar</DisplayName><Type>8</Type></Add>"
          "</Changes></FolderSync>" },
        { "contacts",
          "<Sync><Collections><Collection><SyncKey>k2</SyncKey><CollectionId>1</CollectionId><Status>1</Status>"
          "<Commands><Add><ServerId>1:1</ServerId><ApplicationData><FirstName page='Contacts'>Ann</FirstName>"
          "<LastName page='Contacts'>Lee</LastName><MobilePhoneNumber page='Contacts'>+1 555 0100</MobilePhoneNumber>"
          "<NickName page='Contacts2'>A</NickName><Body page='AirSyncBase'><Type>1</Type><Data>x &lt; y</Data></Body>"
          "</ApplicationData></Add></Commands></Collection></Collections></Sync>",
          "<Sync><Collections><Collection><SyncKey>k2</SyncKey><CollectionId>1</CollectionId><Status>1</Status>"
          "<Commands><Add><ServerId>1:1</ServerId><ApplicationData><FirstName>Ann</FirstName>"
          "<LastName>Lee</LastName><MobilePhoneNumber>+1 555 0100</MobilePhoneNumber>"
          "<NickName>A</NickName><Body><Type>1</Type><Data>x &lt; y</Data></Body>"
          "</ApplicationData></Add></Commands></Collection></Collections></Sync>" },
        { "calendar",
          "<Sync><Collections><Collection><Status>1</Status><Commands><Add><ApplicationData>"
          "<Location page='Calendar'>PBX AUTOCALL</Location><OrganizerEmail page='Calendar'>a@b.test</OrganizerEmail>"
          "<StartTime page='Calendar'>20300507T100000Z</StartTime><Attendees page='Calendar'><Attendee><Email>c@b.test"
          "</Email></Attendee></Attendees></ApplicationData></Add></Commands></Collection></Collections></Sync>",
          "<Sync><Collections><Collection><Status>1</Status><Commands><Add><ApplicationData>"
          "<Location>PBX AUTOCALL</Location><OrganizerEmail>a@b.test</OrganizerEmail>"
          "<StartTime>20300507T100000Z</StartTime><Attendees><Attendee><Email>c@b.test"
          "</Email></Attendee></Attendees></ApplicationData></Add></Commands></Collection></Collections></Sync>" },
        // MoreAvailable goes without content; the Commands after it end up
        // inside it, and the outermost element is closed at the end.
        { "MoreAvailable",
          "<Sync><Collections><Collection><SyncKey>k3</SyncKey><Status>1</Status><MoreAvailable/>"
          "<Commands><Add><ServerId>1:2</ServerId></Add></Commands></Collection></Collections></Sync>",
          "<Sync><Collections><Collection><SyncKey>k3</SyncKey><Status>1</Status><MoreAvailable>"
          "<Commands><Add><ServerId>1:2</ServerId></Add></Commands></MoreAvailable></Collection></Collections></Sync>" },
        { "ClientId", "<Sync><Responses><Add><ClientId>7</ClientId></Add></Responses></Sync>", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Escaped text makes the full trip: "x &lt; y" is escaped again by the decoder and so
        // compares equal. The ClientId row loses its whole answer, because its token is not in the
        // table.
        EXPECT_EQ(round_trip(r.sent), r.want);
    }
}

} // namespace

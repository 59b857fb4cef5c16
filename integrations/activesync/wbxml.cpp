/*
 * Decodes a binary WBXML answer into plain XML text in a single pass. The static tables are loaded
 * once into wbxml_code_pages, where wbxml_tag_name looks up a token within its page. wbxml_to_xml
 * keeps the current page and a stack of open tag names, because an END byte does not say which
 * element it closes. A document that cannot be decoded gives an empty string, with no partial
 * output.
 */
#include "integrations/activesync/wbxml.h"

#include <vector>

#include "core/encoding.h"

// Page, then token, then name. It stays empty until init_wbxml_code_pages has run, and until then
// wbxml_tag_name knows no tag.
std::map<int, std::map<int, str>> wbxml_code_pages;

namespace {

// The tokens MS-ASWBXML gives these names; the gaps are tags the client
// never reads (ClientId 0x0C on page 0 among them), which makes an answer
// holding one unreadable.
struct tag_entry {
    // Stored without the content flag: Sync is 0x05 here, though it arrives as 0x45 when it has
    // content.
    int token;
    const char* name;
};

// Page 0, the page in force at the start of a document, before any switch.
const tag_entry airsync_tags[] = {
    { 0x05, "Sync" }, { 0x06, "Responses" }, { 0x07, "Add" }, { 0x08, "Change" },
    { 0x09, "Delete" }, { 0x0A, "Fetch" }, { 0x0B, "SyncKey" }, { 0x0D, "ServerId" },
    { 0x0E, "Status" }, { 0x0F, "Collection" }, { 0x10, "Class" }, { 0x12, "CollectionId" },
    { 0x13, "GetChanges" }, { 0x14, "MoreAvailable" }, { 0x15, "WindowSize" }, { 0x16, "Commands" },
    { 0x17, "Options" }, { 0x18, "FilterType" }, { 0x1B, "Conflict" }, { 0x1C, "Collections" },
    { 0x1D, "ApplicationData" }, { 0x1E, "DeletesAsMoves" }, { 0x20, "Supported" }, { 0x21, "SoftDelete" },
    { 0x22, "MIMESupport" }, { 0x23, "MIMETruncation" }, { 0x24, "Wait" }, { 0x25, "Limit" },
    { 0x26, "Partial" }, { 0x27, "ConversationMode" }, { 0x28, "MaxItems" }, { 0x29, "HeartbeatInterval" },
};

const tag_entry contacts_tags[] = {
    { 0x05, "Anniversary" }, { 0x06, "AssistantName" }, { 0x07, "AssistantPhoneNumber" },
    { 0x08, "Birthday" }, { 0x0C, "Business2PhoneNumber" }, { 0x0D, "BusinessAddressCity" },
    { 0x0E, "BusinessAddressCountry" }, { 0x0F, "BusinessAddressPostalCode" },
    { 0x10, "BusinessAddressState" }, { 0x11, "BusinessAddressStreet" }, { 0x12, "BusinessFaxNumber" },
    { 0x13, "BusinessPhoneNumber" }, { 0x14, "CarPhoneNumber" }, { 0x15, "Categories" },
    { 0x16, "Category" }, { 0x17, "Children" }, { 0x18, "Child" }, { 0x19, "CompanyName" },
    { 0x1A, "Department" }, { 0x1B, "Email1Address" }, { 0x1C, "Email2Address" },
    { 0x1D, "Email3Address" }, { 0x1E, "FileAs" }, { 0x1F, "FirstName" }, { 0x20, "Home2PhoneNumber" },
    { 0x21, "HomeAddressCity" }, { 0x22, "HomeAddressCountry" }, { 0x23, "HomeAddressPostalCode" },
    { 0x24, "HomeAddressState" }, { 0x25, "HomeAddressStreet" }, { 0x26, "HomeFaxNumber" },
    { 0x27, "HomePhoneNumber" }, { 0x28, "JobTitle" }, { 0x29, "LastName" }, { 0x2A, "MiddleName" },
    { 0x2B, "MobilePhoneNumber" }, { 0x2C, "OfficeLocation" }, { 0x2D, "OtherAddressCity" },
    { 0x2E, "OtherAddressCountry" }, { 0x2F, "OtherAddressPostalCode" }, { 0x30, "OtherAddressState" },
    { 0x31, "OtherAddressStreet" }, { 0x32, "PagerNumber" }, { 0x33, "RadioPhoneNumber" },
    { 0x34, "Spouse" }, { 0x35, "Suffix" }, { 0x36, "Title" }, { 0x37, "WebPage" },
    { 0x38, "YomiCompanyName" }, { 0x39, "YomiFirstName" }, { 0x3A, "YomiLastName" },
    { 0x3C, "Picture" }, { 0x3D, "Alias" }, { 0x3E, "WeightedRank" },
};

// The calendar importer looks for these names as text, so a changed spelling here would make it
// miss the field.
const tag_entry calendar_tags[] = {
    { 0x05, "TimeZone" }, { 0x06, "AllDayEvent" }, { 0x07, "Attendees" }, { 0x08, "Attendee" },
    { 0x09, "Email" }, { 0x0A, "Name" }, { 0x0D, "BusyStatus" }, { 0x0E, "Categories" },
    { 0x0F, "Category" }, { 0x11, "DtStamp" }, { 0x12, "EndTime" }, { 0x13, "Exception" },
    { 0x14, "Exceptions" }, { 0x15, "Deleted" }, { 0x16, "ExceptionStartTime" }, { 0x17, "Location" },
    { 0x18, "MeetingStatus" }, { 0x19, "OrganizerEmail" }, { 0x1A, "OrganizerName" },
    { 0x1B, "Recurrence" }, { 0x1C, "Type" }, { 0x1D, "Until" }, { 0x1E, "Occurrences" },
    { 0x1F, "Interval" }, { 0x20, "DayOfWeek" }, { 0x21, "DayOfMonth" }, { 0x22, "WeekOfMonth" },
    { 0x23, "MonthOfYear" }, { 0x24, "Reminder" }, { 0x25, "Sensitivity" }, { 0x26, "Subject" },
    { 0x27, "StartTime" }, { 0x28, "UID" }, { 0x29, "AttendeeStatus" }, { 0x2A, "AttendeeType" },
    { 0x33, "DisallowNewTimeProposal" }, { 0x34, "ResponseRequested" }, { 0x35, "AppointmentReplyTime" },
    { 0x36, "ResponseType" }, { 0x37, "CalendarType" }, { 0x38, "IsLeapMonth" },
    { 0x39, "FirstDayOfWeek" }, { 0x3A, "OnlineMeetingConfLink" }, { 0x3B, "OnlineMeetingExternalLink" },
};

// Names recur between pages under other tokens: Status is 0x0C here and 0x0E on page 0. A token
// therefore means nothing without its page, and the XML no longer shows which page a name came
// from.
const tag_entry folder_hierarchy_tags[] = {
    { 0x07, "DisplayName" }, { 0x08, "ServerId" }, { 0x09, "ParentId" }, { 0x0A, "Type" },
    { 0x0C, "Status" }, { 0x0E, "Changes" }, { 0x0F, "Add" }, { 0x10, "Delete" },
    { 0x11, "Update" }, { 0x12, "SyncKey" }, { 0x13, "FolderCreate" }, { 0x14, "FolderDelete" },
    { 0x15, "FolderUpdate" }, { 0x16, "FolderSync" }, { 0x17, "Count" },
};

// The importers read none of these, but an item carrying one would make the whole answer
// unreadable if the table were absent.
const tag_entry contacts2_tags[] = {
    { 0x05, "CustomerId" }, { 0x06, "GovernmentId" }, { 0x07, "IMAddress" }, { 0x08, "IMAddress2" },
    { 0x09, "IMAddress3" }, { 0x0A, "ManagerName" }, { 0x0B, "CompanyMainPhone" },
    { 0x0C, "AccountName" }, { 0x0D, "NickName" }, { 0x0E, "MMS" },
};

const tag_entry airsyncbase_tags[] = {
    { 0x06, "Type" }, { 0x0A, "Body" }, { 0x0B, "Data" }, { 0x0C, "EstimatedDataSize" },
    { 0x0D, "Truncated" }, { 0x16, "NativeBodyType" }, { 0x1B, "Status" },
};

// A table takes effect only through its row here. The counts come from the arrays, so entries can
// be added without further change.
const struct {
    int page;
    const tag_entry* tags;
    size_t count;
} code_pages[] = {
    { 0, airsync_tags, sizeof airsync_tags / sizeof airsync_tags[0] },
    { 1, contacts_tags, sizeof contacts_tags / sizeof contacts_tags[0] },
    { 4, calendar_tags, sizeof calendar_tags / sizeof calendar_tags[0] },
    { 7, folder_hierarchy_tags, sizeof folder_hierarchy_tags / sizeof folder_hierarchy_tags[0] },
    { 12, contacts2_tags, sizeof contacts2_tags / sizeof contacts2_tags[0] },
    { 17, airsyncbase_tags, sizeof airsyncbase_tags / sizeof airsyncbase_tags[0] },
};

// The byte after it is the new page number.
constexpr uint8_t WBXML_SWITCH_PAGE = 0x00;
// Closes the innermost open element.
constexpr uint8_t WBXML_END = 0x01;
// Starts an inline string that runs up to a zero byte.
constexpr uint8_t WBXML_STR_I = 0x03;
// Set on a tag byte when content and an END follow; a tag without it has no END of its own.
constexpr uint8_t WBXML_CONTENT_FLAG = 0x40;

} // namespace

void init_wbxml_code_pages()
{
    // A map with anything in it counts as loaded, so repeated calls return at once.
    if (!wbxml_code_pages.empty())
        return;
    for (const auto& page : code_pages) {
        std::map<int, str>& names = wbxml_code_pages[page.page];
        for (size_t i = 0; i < page.count; ++i)
            names[page.tags[i].token] = str_from_cstr(page.tags[i].name);
    }
}

str wbxml_tag_name(int page, int token)
{
    // find is used instead of operator[] so that unknown pages and tokens are not added to the
    // map. An empty name means unknown.
    auto p = wbxml_code_pages.find(page);
    if (p == wbxml_code_pages.end())
        return str();
    auto t = p->second.find(token);
    return t == p->second.end() ? str() : t->second;
}

// After the header, the bytes 45 4B 03 31 00 01 01 become "<Sync><SyncKey>1</SyncKey></Sync>": two
// tags with content, the string "1" and two ENDs.
str wbxml_to_xml(const str& document)
{
    init_wbxml_code_pages();
    const uint8_t* p = str_data(document);
    const int n = string_length(document);
    str out;
    std::vector<str> open;
    int page = 0;
    // The first four bytes are the WBXML header (version, public id, charset, string table length)
    // and are stepped over. A document with nothing after them gives an empty string.
    for (int i = 4; i < n; ++i) {
        uint8_t b = p[i];
        if (b == WBXML_SWITCH_PAGE) {
            if (i + 1 >= n)
                return str();
            // Moves past the page byte too, which would otherwise be read as a token. The page
            // holds until the next switch, whatever elements close in between; an unknown page is
            // noticed only at its first tag.
            page = p[++i];
        } else if (b == WBXML_END) {
            // An END with nothing open is ignored, since back and pop_back on an empty vector are
            // undefined.
            if (!open.empty()) {
                append_cstr(out, "</");
                append(out, open.back());
                append_char(out, '>');
                open.pop_back();
            }
        } else if (b == WBXML_STR_I) {
            int start = i + 1, end = start;
            while (end < n && p[end] != 0)
                ++end;
            // Rejects a string that starts beyond the data or has no terminating zero. An empty
            // string is accepted and adds no text.
            if (start >= n || end >= n)
                return str();
            // Escaped, so that a string cannot add elements that the reader
            // would take for the server's (a meeting's Location closing
            // itself and opening an OrganizerEmail).
            append(out, xml_escape(str_from_bytes(p + start, end - start)));
            // Leaves i on the terminating zero so that the loop's increment passes it. Stopping
            // one byte earlier would make that zero count as a page switch.
            i = end;
        } else {
            // Tag tokens start at 0x05, so the lowest one with the content flag is 0x45. On page
            // 0, 0x4F becomes 0x0F, Collection, while 0x14 stays MoreAvailable. Bytes from 0x80 up
            // still give at least 0x40, which no table holds, so they are rejected below.
            int token = b > 0x44 ? b - WBXML_CONTENT_FLAG : b;
            str name = wbxml_tag_name(page, token);
            // One unknown tag discards everything decoded so far.
            if (string_is_empty(name))
                return str();
            append_char(out, '<');
            append(out, name);
            append_char(out, '>');
            // Pushed whether or not the content flag was set. For 4F 14 01 on page 0 the END
            // closes MoreAvailable instead of Collection, and Collection is left for the loop at
            // the end.
            open.push_back(name);
        }
    }
    // A content-less tag (MoreAvailable) opens an element that an END of
    // its parent closes, so one element per such tag is still open here.
    // They are closed, innermost first: the XML reader takes an unclosed
    // element's content only up to its last "<", which would cut the
    // closing tag of the last item inside it (the last contact of a batch).
    while (!open.empty()) {
        append_cstr(out, "</");
        append(out, open.back());
        append_char(out, '>');
        open.pop_back();
    }
    return out;
}

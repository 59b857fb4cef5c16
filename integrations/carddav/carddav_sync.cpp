// The requests of the CardDAV cycle (PROPFIND, multiget, sync token,
// sync-collection, and the discovery, ctag and query-all requests the
// cycle does not send) and their replies.
#include "integrations/carddav/carddav_client.h"

#include <cstring>

#include "core/carddav_account.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "integrations/carddav/carddav_internal.h"
#include "net/header_list.h"
#include "net/web_client.h"
#include "runtime/timer.h"

namespace {

constexpr int CARDDAV_TIMEOUT_MS = 15000;
// 900 seconds, so a cycle every 15 minutes. The LL suffix keeps the product in 64 bits;
// 900,000,000,000 does not fit a 32-bit int.
constexpr int64_t SYNC_PERIOD_NS = 900 * 1000000000LL;
const char* const CALENDARSERVER_NS = "http://calendarserver.org/ns/";
const char* const XML_HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

using reply_handler = void (*)(const str& key, int status, const str& body);

// The request's tag is "<handler>:<account>": the client's callback has
// no room for a handler of its own.
const reply_handler handlers[] = {
    carddav_on_token,          carddav_on_refresh, carddav_on_initial_sync, carddav_on_contacts,
    carddav_on_sync_token,     carddav_on_sync_collection, carddav_on_discovery, carddav_on_ctag,
    carddav_on_all_contacts,
};
// Serves both directions of the tag: carddav_request stops its search here, and dispatch_reply
// refuses an index this high.
constexpr int HANDLER_COUNT = sizeof handlers / sizeof handlers[0];

// Undoes the tag carddav_request built: "3:acct" runs handlers[3], carddav_on_contacts, with the
// key "acct". Handlers get the key and not the record, so each has to look the account up again
// when the reply arrives.
void dispatch_reply(const str& tag, const str&, const str&, int code, const str& body, const header_list&)
{
    int colon = find_char(tag, ':');
    int index = to_int(str_left(tag, colon));
    // A handler missing from the table was tagged with index HANDLER_COUNT, so its reply is
    // dropped here without a word.
    if (colon < 0 || index < 0 || index >= HANDLER_COUNT)
        return;
    handlers[index](substr_from(tag, colon + 1), code, body);
}

// The common path of the DAV requests below. The bearer token is read from the record at each
// send, so a token replaced in the record takes effect with the next request.
void send_dav(const carddav_account& a, const str& url, const char* method, const char* depth,
              const char* content_type, const str& body, reply_handler done, int attempts)
{
    str scheme, host, path;
    parse_url(url, scheme, host, path);
    header_list headers;
    header_list_init(headers);
    header_list_append(headers, S("Content-type"), S(content_type));
    header_list_append(headers, S("Depth"), S(depth));
    str bearer = S("Bearer ");
    append(bearer, a.access_token);
    header_list_add(headers, S("Authorization"), bearer, 1);
    carddav_request(a, scheme, host, path, S(method), body, headers, done, attempts, true);
    // The list is owned here; carddav_request only borrows it, so it is released after that call
    // returns.
    destroy_header_list(headers);
}

// Must name the same collection as carddav_collection_href, which the reader compares with each
// response's href to tell the book itself from its contacts. That one ends in "/", this one does
// not.
str collection_url(const carddav_account& a)
{
    str url;
    str_format2(url, "%s/%s/lists/default", format_arg_string(a.principals_url), format_arg_string(a.email));
    return url;
}

// Shared by the first listing and the later sync-collection reports. The reader updates the record
// and returns the hrefs whose etag differs from the stored one, or those of all listed contacts
// while no sync token is held.
void read_then_fetch(carddav_account& a, const str& body)
{
    std::vector<str> hrefs;
    carddav_read_multistatus(a, body, hrefs);
    // A multiget without hrefs would ask for nothing, so an unchanged book costs no second
    // request.
    if (!hrefs.empty())
        carddav_fetch_contacts(a, hrefs);
    // Armed even when nothing changed, or the cycle would end here. It does not wait for the
    // multiget's reply, and it carries the account id instead of a pointer to the record.
    callback(a.sync_timer, ctrl_timer_queue, SYNC_PERIOD_NS, callback_argument_str(carddav_sync_timer, a.account));
}

} // namespace

void carddav_request(const carddav_account& a, const str& scheme, const str& host, const str& path,
                     const str& method, const str& body, const header_list& headers, reply_handler done,
                     int attempts, bool log_body)
{
    // The position in handlers becomes the tag's number: carddav_on_ctag for account "acct" gives
    // "7:acct". Reordering the table is harmless as long as no request is under way, but a new
    // handler has to be added to it.
    int index = 0;
    while (index < HANDLER_COUNT && handlers[index] != done)
        index++;
    str tag;
    str_format2(tag, "%d:%s", format_arg_int(index), format_arg_string(a.account));
    http_client_request_ex(to_int(a.domain), tag, scheme, host, path, method, body, headers, dispatch_reply,
                           CARDDAV_TIMEOUT_MS, CARDDAV_TIMEOUT_MS, attempts, true, log_body, path);
}

// No sync-token is asked for. When the collection's response comes without one, the reader empties
// the record's token, so the members after it are all listed for fetching and carddav_on_contacts
// then requests a token.
str carddav_propfind_body()
{
    str out;
    str_format2(out, "%s<d:propfind xmlns:d=\"DAV:\" xmlns:cs=\"%s\"><d:prop><d:displayname /><d:getetag /></d:prop></d:propfind>",
                format_arg_cstr(XML_HEAD), format_arg_cstr(CALENDARSERVER_NS));
    return out;
}

str carddav_multiget_body(const std::vector<str>& hrefs)
{
    str list;
    for (const str& h : hrefs) {
        str line;
        // %m escapes the href, which the reader stored decoded: "a&b" goes out as "a&amp;b".
        str_format1(line, "<d:href>%m</d:href>\r\n", format_arg_string(h));
        append(list, line);
    }
    str out;
    // The list goes in with %s because it is finished markup by now; escaping it again would
    // destroy the d:href tags.
    str_format2(out,
                "%s<c:addressbook-multiget xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><d:prop>"
                "<d:getetag/><c:address-data/></d:prop>%s</c:addressbook-multiget>",
                format_arg_cstr(XML_HEAD), format_arg_string(list));
    return out;
}

str carddav_sync_token_body()
{
    str out;
    str_format2(out, "%s<d:propfind xmlns:d=\"DAV:\" xmlns:cs=\"%s\"><d:prop><d:sync-token /></d:prop></d:propfind>",
                format_arg_cstr(XML_HEAD), format_arg_cstr(CALENDARSERVER_NS));
    return out;
}

// Asks for what changed since sync_token, among direct members only (level 1). The etags are
// needed so that the reader can pick the contacts to fetch.
str carddav_sync_collection_body(const str& sync_token)
{
    str out;
    str_format2(out,
                "%s<d:sync-collection xmlns:d=\"DAV:\"><d:sync-token>%s</d:sync-token><d:sync-level>1</d:sync-level>"
                "<d:prop><d:getetag/></d:prop></d:sync-collection>",
                format_arg_cstr(XML_HEAD), format_arg_string(sync_token));
    return out;
}

// The cs prefix is really used here, by getctag, so its declaration has to stay.
str carddav_ctag_body()
{
    str out;
    str_format1(out, "<d:propfind xmlns:d=\"DAV:\" xmlns:cs=\"%s\"><d:prop><d:displayname/><cs:getctag/><d:getetag/></d:prop></d:propfind>",
                format_arg_cstr(CALENDARSERVER_NS));
    return out;
}

str carddav_query_all_body()
{
    return S("<card:addressbook-query xmlns:d=\"DAV:\" xmlns:card=\"urn:ietf:params:xml:ns:carddav\"><d:prop>"
             "<d:getetag/><card:address-data/></d:prop></card:addressbook-query>");
}

// Depth 1 returns the collection together with its direct members, which is what the reader needs
// to fill the contact map. Up to 3 attempts are passed, against 1 for the requests that follow.
void carddav_initial_sync(carddav_account& a)
{
    send_dav(a, collection_url(a), "PROPFIND", "1", "application/xml; charset=utf-8", carddav_propfind_body(),
             carddav_on_initial_sync, 3);
}

// All hrefs travel in a single REPORT; nothing here splits a long list.
void carddav_fetch_contacts(carddav_account& a, const std::vector<str>& hrefs)
{
    send_dav(a, collection_url(a), "REPORT", "1", "text/xml; charset=utf-8", carddav_multiget_body(hrefs),
             carddav_on_contacts, 1);
}

void carddav_get_sync_token(carddav_account& a)
{
    send_dav(a, collection_url(a), "PROPFIND", "1", "application/xml; charset=utf-8", carddav_sync_token_body(),
             carddav_on_sync_token, 1);
}

void carddav_sync_collection(carddav_account& a)
{
    send_dav(a, collection_url(a), "REPORT", "1", "text/xml; charset=utf-8",
             carddav_sync_collection_body(a.sync_token), carddav_on_sync_collection, 1);
}

void carddav_discover(carddav_account& a)
{
    str url = S("https://");
    str scheme, host, path;
    parse_url(a.principals_url, scheme, host, path);
    append(url, host);
    append(url, S("/.well-known/carddav"));
    send_dav(a, url, "PROPFIND", "1", "application/xml; charset=utf-8", str(), carddav_on_discovery, 3);
}

// Depth 0 limits the reply to the collection itself, so no member's properties can mix with its
// ctag.
void carddav_get_ctag(carddav_account& a)
{
    send_dav(a, collection_url(a), "PROPFIND", "0", "application/xml; charset=utf-8", carddav_ctag_body(),
             carddav_on_ctag, 1);
}

void carddav_query_all(carddav_account& a)
{
    send_dav(a, collection_url(a), "REPORT", "1", "application/xml; charset=utf-8", carddav_query_all_body(),
             carddav_on_all_contacts, 1);
}

void carddav_on_initial_sync(const str& key, int status, const str& body)
{
    carddav_account* a = carddav_reply_record("initial sync", "Initial sync failed", key, status);
    if (a != nullptr)
        read_then_fetch(*a, body);
}

// The end of a fetch: the reader stores the vCards. The gathered hrefs are dropped on purpose,
// because with no sync token each contact is listed again and fetching them would repeat without
// end.
void carddav_on_contacts(const str& key, int status, const str& body)
{
    carddav_account* a = carddav_reply_record("contacts", "Failed to get contacts", key, status);
    if (a == nullptr)
        return;
    std::vector<str> hrefs;
    carddav_read_multistatus(*a, body, hrefs);
    // Empty after a first listing, so the token is fetched now. In later cycles the
    // sync-collection reply has normally set it already.
    if (string_is_empty(a->sync_token))
        carddav_get_sync_token(*a);
}

// Run for the token alone, which the reader writes into the record; the hrefs are only there
// because the reader demands a list.
void carddav_on_sync_token(const str& key, int status, const str& body)
{
    carddav_account* a = carddav_reply_record("sync token", "Failed to get sync token", key, status);
    if (a == nullptr)
        return;
    std::vector<str> hrefs;
    carddav_read_multistatus(*a, body, hrefs);
}

// Same path as the first listing, but the token sent limits the reply to changes. The reader takes
// the new token from the multistatus when the collection itself is not among the responses.
void carddav_on_sync_collection(const str& key, int status, const str& body)
{
    carddav_account* a = carddav_reply_record("new sync token", "Failed to get new sync token", key, status);
    if (a != nullptr)
        read_then_fetch(*a, body);
}

void carddav_on_discovery(const str&, int, const str&)
{
    // The provider's well-known address only redirects to the principals
    // URL the record already has.
}

// Replaces only the ctag and leaves contacts alone; a reply without a getctag element sets it to
// an empty string.
void carddav_on_ctag(const str& key, int status, const str& body)
{
    carddav_account* a = carddav_reply_record("getctag", "Failed to obtain getctag", key, status);
    if (a != nullptr)
        a->ctag = carddav_last_element_text(body, S("cs:getctag"));
}

// Requests a sync token whether or not the record holds one, unlike carddav_on_contacts.
void carddav_on_all_contacts(const str& key, int status, const str& body)
{
    (void)body; // the sync token's reply lists the members again
    carddav_account* a = carddav_reply_record("all contacts", "Failed to get all contacts", key, status);
    if (a != nullptr)
        carddav_get_sync_token(*a);
}

/*
 * Copies a mailbox's contacts, and calendar items if asked, from an Exchange server by a chain of
 * asynchronous requests. Each step works on a local copy of the session record;
 * activesync_send_request stores that copy and hands its tag to the HTTP client, and the reply
 * function loads the record again by the tag. A change that must outlive a step therefore has to
 * be made before the send. Runs begin with a settings save or the timer, and a step that sends
 * nothing further ends the run.
 */
#include "integrations/activesync/activesync_client.h"

#include <vector>

#include "core/encoding.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "formats/xml.h"
#include "integrations/activesync/activesync_import.h"
#include "integrations/activesync/activesync_session.h"
#include "integrations/activesync/wbxml.h"
#include "net/web_client.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"

namespace {

constexpr int ACTIVESYNC_CONNECT_TIMEOUT_MS = 10000;
constexpr int ACTIVESYNC_READ_TIMEOUT_MS = 10000;
// Handed to the HTTP client with each request. The record's own attempts field is separate: it
// counts redirects and repeated steps across requests.
constexpr int ACTIVESYNC_ATTEMPTS = 3;
constexpr int ACTIVESYNC_LOG_LEVEL = 5;

const char wbxml_header[] = { 0x03, 0x01, 0x6A, 0x00 };

// Each log has its own level check, so the line may reach both, one or neither. A domain of 0 or
// less has only the global log.
void client_line(int domain, const str& line)
{
    if (log_enabled(LOG_WEBCLIENT, ACTIVESYNC_LOG_LEVEL))
        log_add_message_global(LOG_WEBCLIENT, ACTIVESYNC_LOG_LEVEL, domain, line, empty_str);
    if (domain > 0 && log_enabled_domain(LOG_WEBCLIENT, ACTIVESYNC_LOG_LEVEL, domain))
        log_add_message_domain(LOG_WEBCLIENT, ACTIVESYNC_LOG_LEVEL, domain, line, empty_str);
}

// Repeats the two conditions of client_line so that a line is formatted only when a log will take
// it. The two must change together, or lines are dropped here that client_line would have written.
bool line_wanted(int domain)
{
    return log_enabled(LOG_WEBCLIENT, ACTIVESYNC_LOG_LEVEL) ||
           (domain > 0 && log_enabled_domain(LOG_WEBCLIENT, ACTIVESYNC_LOG_LEVEL, domain));
}

void client_log(const activesync_session& s, const char* text) { client_line(activesync_session_domain(s), S(text)); }

// The format needs exactly one integer place, since one argument is passed.
void client_log_code(const activesync_session& s, const char* format, int code)
{
    int domain = activesync_session_domain(s);
    if (!line_wanted(domain))
        return;
    str line;
    str_format1(line, format, format_arg_int(code));
    client_line(domain, line);
}

void client_log_text(const activesync_session& s, const char* format, const str& text)
{
    int domain = activesync_session_domain(s);
    if (!line_wanted(domain))
        return;
    str line;
    str_format1(line, format, format_arg_string(text));
    client_line(domain, line);
}

// The valid record of a reply's tag, or false after the line.
bool reply_record(const str& tag, activesync_session& s)
{
    // Looking up an unknown tag adds an invalid entry rather than failing, so the validity check,
    // not presence, tells a live record. A reply that arrives after the account's credentials were
    // cleared is dropped here too.
    activesync_session_init(s);
    activesync_session_assign(s, get_cmd_object(tag));
    if (activesync_session_valid(s))
        return true;
    // Without a valid record there is no domain to name, so only the global log gets the line.
    if (log_enabled(LOG_WEBCLIENT, ACTIVESYNC_LOG_LEVEL))
        log_add_message_global(LOG_WEBCLIENT, ACTIVESYNC_LOG_LEVEL, 0,
                               S("Activesync: Could not find valid response object for corresponding request."),
                               empty_str);
    return false;
}

// "scheme://host" of an address: the first two fields between runs of "/".
str scheme_and_host(const str& address)
{
    str out;
    str_format2(out, "%s//%s", format_arg_string(field(address, 0, '/')), format_arg_string(field(address, 1, '/')));
    return out;
}

// The user part of the address, percent-encoded for the query.
str query_user(const activesync_session& s) { return url_encode(field(s.username, 0, '@')); }

str command_address(const activesync_session& s, const char* command)
{
    str out;
    str_format3(out, "%s/Microsoft-Server-ActiveSync?Cmd=%s&User=%s&DeviceId=v140Device&DeviceType=SmartPhone",
                format_arg_string(s.server_url), format_arg_cstr(command), format_arg_string(query_user(s)));
    return out;
}

str command_headers(const activesync_session& s)
{
    // protocol_header carries its own line end, so the two lines can simply be joined. Its version
    // may have been lowered by a 400 answer to FolderSync.
    return s.protocol_header + S("Content-Type: application/vnd.ms-sync.wbxml\r\n");
}

// A zero byte closes the string, so the text itself must not contain one.
void append_inline_string(str& body, const str& text)
{
    append_char(body, 0x03);
    append(body, text);
    append_char(body, 0x00);
}

// Sync, Collections, Collection, SyncKey key END, CollectionId id END,
// then the three ENDs; AirSync page, server defaults for the rest.
str sync_body(const str& sync_key, const str& collection_id)
{
    // The length is passed by sizeof because the header contains a zero byte, which would cut a C
    // string short.
    str body = str_from_bytes(wbxml_header, sizeof wbxml_header);
    static const char open_tags[] = { 0x45, 0x5C, 0x4F, 0x4B };
    append_bytes(body, open_tags, sizeof open_tags);
    append_inline_string(body, sync_key);
    append_char(body, 0x01);
    append_char(body, 0x52);
    append_inline_string(body, collection_id);
    // The first END closes CollectionId, the other three close Collection, Collections and Sync,
    // innermost first.
    static const char ends[] = { 0x01, 0x01, 0x01, 0x01 };
    append_bytes(body, ends, sizeof ends);
    return body;
}

// Code 0, which discovery logs as a timeout, is not a success.
bool is_success(int code) { return code >= 200 && code <= 299; }

// The XML text of a WBXML answer; "" after the line of the step (1
// FolderSync, 2 first Sync, 3 next Sync) when it cannot be read.
str decoded_answer(const activesync_session& s, const str& body, int level)
{
    str xml = wbxml_to_xml(body);
    if (string_is_empty(xml))
        client_log_code(s, "Activesync Error: Failure in response level %d.", level);
    return xml;
}

// The Collection element of a Sync answer.
xml_node sync_collection(const str& xml)
{
    // Takes the inner text of Collections and parses the Collection in it. One is enough, because
    // sync_body asks for a single folder.
    xml_node collection;
    xml_parse(collection, xml_parse_child_text(xml, S("Collections"), false), XML_ELEMENT);
    return collection;
}

// A Sync reply: its answer to the reader, any other status ends the run
// with the step's line.
void sync_reply(const str& tag, int code, const str& body, int level,
                void (*reader)(activesync_session&, const str&))
{
    // Shared by both Sync steps. Unlike the FolderSync reply it does not follow 451 or retry on
    // 400; the account then waits for its next periodic run or a new save.
    activesync_session s;
    if (!reply_record(tag, s))
        return;
    if (is_success(code)) {
        reader(s, body);
        return;
    }
    int domain = activesync_session_domain(s);
    if (!line_wanted(domain))
        return;
    str line;
    str_format2(line, "Activesync: Syncing failed %d. Error code = %d", format_arg_int(level), format_arg_int(code));
    client_line(domain, line);
}

} // namespace

str xml_parse_child_text(const str& text, const str& name, bool skip_declarations)
{
    // The child's text is returned still escaped because callers parse it again as markup;
    // unescaping at this point could turn text into elements.
    xml_node node;
    xml_parse(node, text, skip_declarations ? XML_DOCUMENT : XML_ELEMENT);
    str out;
    xml_child_text1(node, name, out);
    return out;
}

str activesync_autodiscover_document(const str& username)
{
    str doc = S("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                "<Autodiscover xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/mobilesync/"
                "requestschema/2006\">\r\n"
                "<Request>\r\n"
                "<EMailAddress>");
    append(doc, xml_escape(username));
    append(doc, S("</EMailAddress>\r\n"
                  "<AcceptableResponseSchema>http://schemas.microsoft.com/exchange/autodiscover/mobilesync/"
                  "responseschema/2006</AcceptableResponseSchema>\r\n"
                  "</Request>\r\n"
                  "</Autodiscover>"));
    return doc;
}

void activesync_start(activesync_session& s, const str& domain, const str& account, const str& username,
                      const str& password, const str& address, bool check_certificate, bool sync_calendar,
                      const str& room, const str& minutes)
{
    s.domain_id = domain;
    s.account_id = account;
    s.username = username;
    s.password = password;
    s.room = room;
    s.check_certificate = check_certificate ? 1 : 0;
    s.sync_calendar = sync_calendar ? 1 : 0;
    // One counter serves discovery redirects, the https fallback and the FolderSync retries, so
    // steps used up in discovery leave fewer for the folder search.
    s.attempts = 0;
    s.marker = ACTIVESYNC_VALID_MARKER;
    s.folder_type = ACTIVESYNC_FOLDER_CONTACTS;
    // Minutes to seconds: "15" gives 900. "0" gives 0, which turns periodic runs off.
    s.interval = to_int(minutes) * 60;
    // Saving the settings also undoes an earlier fallback to 12.1.
    s.protocol_header = S("MS-ASProtocolVersion: 14.0\r\n");
    // A new record starts with elapsed 60, so its first save passes this check and runs at once.
    if (s.elapsed <= 59) {
        // A run began less than a minute ago; the new values apply from the
        // next periodic one.
        update_object(s);
        return;
    }
    // Stored by the first send below, which is how a second save within the minute finds a low
    // value and does not start another run.
    s.elapsed = 0;
    if (string_is_empty(address)) {
        str_format1(s.server_url, "http://autodiscover.%s/autodiscover/autodiscover.xml",
                    format_arg_string(field(username, 1, '@')));
        activesync_autodiscover(s, false);
        return;
    }
    s.server_url = address;
    activesync_folder_sync(s);
}

void activesync_start_entry(const str& key, const str& domain, const str& account, const str& username,
                            const str& password, const str& address, bool check_certificate,
                            bool sync_calendar, const str& room, const str& minutes)
{
    activesync_session s = get_cmd_object(key);
    // Both must be empty. With only one of them missing, the run goes ahead with what was given.
    if (string_is_empty(username) && string_is_empty(password)) {
        // Cleared credentials end the account's periodic runs.
        if (activesync_session_valid(s)) {
            // A zero marker makes the record invalid, so the timer skips it and replies still on
            // their way are dropped.
            s.marker = 0;
            update_object(s);
        }
        return;
    }
    // Resets leftovers of an ended account to the defaults, including elapsed 60, so that saving
    // credentials again starts a run immediately.
    if (!activesync_session_valid(s))
        activesync_session_init(s);
    activesync_start(s, domain, account, username, password, address, check_certificate, sync_calendar, room,
                     minutes);
}

void activesync_send_request(activesync_session& s, const str& address, const str& body, const str& extra_headers,
                             activesync_reply reply, bool post)
{
    // Must come before the request: the reply knows only the tag and reads everything else from
    // the stored record. Even a request refused below leaves the caller's changes stored.
    str tag = update_object(s);
    str scheme, host, path;
    parse_url(address, scheme, host, path);
    // An address without a scheme counts as http, so a POST to it is refused below.
    if (string_is_empty(scheme))
        scheme = S("http");
    header_list headers;
    if (post) {
        // Checked before the Authorization line is built. An address without a host ends with the
        // same line.
        if (!equals_cstr(scheme, "https") || string_is_empty(host)) {
            client_log_text(s, "Activesync: Credentials are sent over https only, not to %s; stopped.", address);
            return;
        }
        str header_text = S("Authorization: Basic ");
        append(header_text, base64_encode(s.username + S(":") + s.password, 0));
        append(header_text, S("\r\n"));
        append(header_text, extra_headers);
        split_headers(headers, header_text);
        // The mark is set on the split headers, since the joined text has nowhere to hold it.
        // Header names are case-insensitive in HTTP, hence the comparison without case.
        for (http_header& h : headers)
            if (equals_nocase_cstr(h.name, "Authorization"))
                h.secret = 1;
    }
    // For a GET the header list is still empty here, so no credentials go out even if the address
    // is plain http.
    http_client_request_ex(activesync_session_domain(s), tag, scheme, host, path, S(post ? "POST" : "GET"),
                           post ? body : str(), headers, reply, ACTIVESYNC_CONNECT_TIMEOUT_MS,
                           ACTIVESYNC_READ_TIMEOUT_MS, ACTIVESYNC_ATTEMPTS, s.check_certificate != 0, true, str());
}

// During discovery server_url is the full address to request, while the command steps use it as a
// base to which they add their own path.
void activesync_autodiscover(activesync_session& s, bool post)
{
    client_log(s, "Activesync: Start discovery.");
    if (post)
        activesync_send_request(s, s.server_url, activesync_autodiscover_document(s.username),
                                S("Content-Type: text/xml\r\n"), activesync_autodiscover_reply, true);
    else
        activesync_send_request(s, s.server_url, str(), str(), activesync_autodiscover_reply, false);
}

void activesync_autodiscover_reply(const str& tag, const str&, const str&, int code, const str& body,
                                   const header_list& headers)
{
    activesync_session s;
    if (!reply_record(tag, s))
        return;
    // The unauthenticated GET may already bring the answer, so success is handled alike for GET
    // and POST.
    if (is_success(code)) {
        client_log(s, "Activesync: OK");
        str response = xml_parse_child_text(body, S("Response"), true);
        str found;
        // Each pass takes one element off the front of response until nothing is left. If several
        // Server entries carry a Url, the last one wins.
        while (!string_is_empty(response)) {
            str element = xml_next_element(response);
            str settings = xml_parse_child_text(element, S("Settings"), false);
            xml_node first;
            xml_parse(first, settings, XML_ELEMENT);
            if (equals_cstr(first.name, "Server")) {
                str url;
                xml_child_unescaped1(first, S("Url"), url);
                if (!string_is_empty(url))
                    found = url;
            }
        }
        // A successful answer without a Url ends the run with no line beyond the OK.
        if (string_is_empty(found))
            return;
        s.server_url = scheme_and_host(found);
        activesync_folder_sync(s);
    } else if (code >= 300 && code <= 399) {
        client_log(s, "Activesync: Redirection.");
        str location = header_list_get(headers, S("Location"));
        if (string_is_empty(location))
            return;
        s.attempts++;
        s.server_url = scheme_and_host(location);
        // The first two redirects raise attempts to 1 and 2 and are followed by a POST to the new
        // host. The third raises it to 3, and the host is then taken as the server itself.
        if (s.attempts > 2)
            activesync_folder_sync(s);
        else
            activesync_autodiscover(s, true);
    } else if (code == 0 || (code >= 400 && code <= 499)) {
        if (code == 0)
            client_log(s, "Activesync: Timeout.");
        else
            client_log_code(s, "Activesync: Error code = %d", code);
        str_format1(s.server_url, "https://%s", format_arg_string(words_from(s.server_url, 1, '/')));
        s.attempts++;
        // The first failure raises attempts to 1 and is retried; the next makes it 2 and ends the
        // run. An earlier redirect has already used up that one retry.
        if (s.attempts > 1) {
            client_log(s, "Activesync: Discovery failed.");
            return;
        }
        activesync_autodiscover(s, true);
    } else {
        // Any other status, such as 500, ends discovery without a retry.
        client_log_code(s, "Activesync: Discovery failed. Error code = %d", code);
    }
}

void activesync_folder_sync(activesync_session& s)
{
    client_log(s, "Activesync: Start syncing.");
    str body = str_from_bytes(wbxml_header, sizeof wbxml_header);
    // The body asks with key "0", so the server lists the folders from the start, and no folder
    // key has to be kept between runs.
    static const char folder_sync[] = { 0x00, 0x07, 0x56, 0x52, 0x03, 0x30, 0x00, 0x01, 0x01 };
    append_bytes(body, folder_sync, sizeof folder_sync);
    activesync_send_request(s, command_address(s, "FolderSync"), body, command_headers(s),
                            activesync_folder_sync_reply, true);
}

void activesync_folder_sync_reply(const str& tag, const str&, const str&, int code, const str& body,
                                  const header_list& headers)
{
    activesync_session s;
    if (!reply_record(tag, s))
        return;
    if (is_success(code)) {
        activesync_folder_sync_response(s, body);
    } else if (code == 451) {
        client_log_code(s, "Activesync: Syncing failed 1. Error code = %d. Trying suggested location.", code);
        str location = header_list_get(headers, S("X-MS-Location"));
        if (string_is_empty(location))
            return;
        // The move is saved by the send in the next activesync_folder_sync, and periodic runs then
        // go straight to the new server.
        s.server_url = scheme_and_host(location);
        s.attempts++;
        // Counting from 0, four 451 answers are each followed by a new request. The fifth raises
        // attempts to 5 and stops before anything is stored.
        if (s.attempts > 4) {
            client_log_code(s, "Activesync: Syncing failed 1. Error code = %d. Suggested location failed.", code);
            return;
        }
        activesync_folder_sync(s);
    } else if (code == 400) {
        client_log_code(s, "Activesync: Syncing failed 1. Error code = %d. Trying another version.", code);
        // Stays in the record for later periodic runs, so they do not have to repeat the failed
        // 14.0 request.
        s.protocol_header = S("MS-ASProtocolVersion: 12.1\r\n");
        s.attempts++;
        if (s.attempts > 4) {
            client_log_code(s, "Activesync: Syncing failed 1. Error code = %d. Other version failed.", code);
            return;
        }
        activesync_folder_sync(s);
    } else {
        client_log_code(s, "Activesync: Syncing failed 1. Error code = %d", code);
    }
}

void activesync_folder_sync_response(activesync_session& s, const str& body)
{
    str xml = decoded_answer(s, body, 1);
    if (string_is_empty(xml))
        return;
    xml_node root;
    xml_parse(root, xml, XML_ELEMENT);
    str status, sync_key, changes;
    xml_child_text3(root, S("Status"), status, S("SyncKey"), sync_key, S("Changes"), changes);
    if (!equals_cstr(status, "1")) {
        client_log_text(s, "Activesync Status Error: Failure 1. Status = %s", status);
        return;
    }
    // Changes begins with Count, and taking it off leaves the folder entries for the loop. Without
    // a Count the run ends quietly.
    xml_node count;
    xml_parse(count, xml_next_element(changes), XML_ELEMENT);
    if (!equals_cstr(count.name, "Count"))
        return;
    int n = to_int(xml_text(count));
    // Bounded by both the count and the remaining text, so a count larger than the list cannot run
    // past its end.
    for (int i = 0; i < n && !string_is_empty(changes); ++i) {
        xml_node add;
        xml_parse(add, xml_next_element(changes), XML_ELEMENT);
        str server_id, parent_id, display_name, type;
        xml_child_unescaped4(add, S("ServerId"), server_id, S("ParentId"), parent_id, S("DisplayName"),
                             display_name, S("Type"), type);
        // Types are compared as text. Each matching folder gets its own Sync request, all under
        // the same record.
        if (equals(type, s.folder_type))
            activesync_initial_sync(s, server_id);
    }
}

void activesync_initial_sync(activesync_session& s, const str& collection_id)
{
    // A first Sync with key "0" serves to obtain a key; the items come with the request that uses
    // it.
    activesync_send_request(s, command_address(s, "Sync"), sync_body(S("0"), collection_id), command_headers(s),
                            activesync_initial_sync_reply, true);
}

void activesync_initial_sync_reply(const str& tag, const str&, const str&, int code, const str& body,
                                   const header_list&)
{
    sync_reply(tag, code, body, 2, activesync_initial_sync_response);
}

void activesync_initial_sync_response(activesync_session& s, const str& body)
{
    str xml = decoded_answer(s, body, 2);
    if (string_is_empty(xml))
        return;
    xml_node collection = sync_collection(xml);
    str status, sync_key, collection_id;
    xml_child_unescaped3(collection, S("Status"), status, S("SyncKey"), sync_key, S("CollectionId"), collection_id);
    if (!equals_cstr(status, "1")) {
        client_log_text(s, "Activesync Status Error: Failure 2. Status = %s", status);
        return;
    }
    // The key is handed on directly and not written to the record, so each run begins again from
    // key "0".
    activesync_sync(s, sync_key, collection_id);
}

void activesync_sync(activesync_session& s, const str& sync_key, const str& collection_id)
{
    activesync_send_request(s, command_address(s, "Sync"), sync_body(sync_key, collection_id), command_headers(s),
                            activesync_sync_reply, true);
}

void activesync_sync_reply(const str& tag, const str&, const str&, int code, const str& body, const header_list&)
{
    sync_reply(tag, code, body, 3, activesync_sync_response);
}

void activesync_sync_response(activesync_session& s, const str& body)
{
    client_log(s, "Activesync: Syncing ...");
    str xml = decoded_answer(s, body, 3);
    if (string_is_empty(xml))
        return;
    xml_node collection = sync_collection(xml);
    str status, sync_key, collection_id, more, commands;
    xml_child_unescaped3(collection, S("Status"), status, S("SyncKey"), sync_key, S("CollectionId"), collection_id);
    xml_child_text1(collection, S("MoreAvailable"), more);
    if (!string_is_empty(more)) {
        // The decoder leaves a content-less MoreAvailable open, so the
        // Commands that follow it end up inside it.
        xml_node first;
        xml_parse(first, more, XML_ELEMENT);
        commands = xml_text(first);
    } else {
        xml_child_text1(collection, S("Commands"), commands);
    }
    // Checked before the import, so the items of a failed answer are not used.
    if (!equals_cstr(status, "1")) {
        client_log_text(s, "Activesync Status Error: Failure 3. Status = %s", status);
        return;
    }
    if (equals(s.folder_type, ACTIVESYNC_FOLDER_CONTACTS)) {
        activesync_import_contacts(s, commands);
        if (!string_is_empty(more)) {
            // The answer's new key makes the server continue after this batch. The loop ends with
            // the first answer that lacks MoreAvailable.
            activesync_sync(s, sync_key, collection_id);
            return;
        }
        client_log(s, "Activesync: Syncing contacts complete.");
        if (s.sync_calendar != 0) {
            // Set before the folder search, whose send stores it, so that the coming replies look
            // for and import calendar items.
            s.folder_type = ACTIVESYNC_FOLDER_CALENDAR;
            activesync_folder_sync(s);
        }
    } else if (equals(s.folder_type, ACTIVESYNC_FOLDER_CALENDAR)) {
        // Only the first batch of calendar items: MoreAvailable is not
        // followed here.
        activesync_import_calendar(s, commands);
        client_log(s, "Activesync: Syncing calendar complete.");
    }
}

void activesync_timer_sync(int seconds)
{
    mutex_must_own(ctrl_run_mutex, "activesync_timer_sync", 1);
    // The keys are copied first because the loop body writes to the table through update_object
    // and the sends.
    std::vector<str> keys;
    for (const auto& entry : activesync_sessions)
        keys.push_back(entry.first);
    for (const str& key : keys) {
        activesync_session s;
        activesync_session_init(s);
        activesync_session_assign(s, activesync_sessions[key]);
        if (!activesync_session_valid(s))
            continue;
        s.elapsed += static_cast<uint32_t>(seconds);
        // A negative setting turns into a huge unsigned number: "-5" is -300 seconds, compared as
        // 4294966996, so it does not fall due in practice.
        if (s.interval != 0 && s.elapsed >= static_cast<uint32_t>(s.interval)) {
            // The previous run may have ended in its calendar part, so the type is put back to
            // contacts.
            s.folder_type = ACTIVESYNC_FOLDER_CONTACTS;
            s.elapsed = 0;
            activesync_folder_sync(s);
        } else {
            // elapsed was raised only in the local copy; without this store the interval would not
            // be reached. The other branch stores through its send.
            update_object(s);
        }
    }
}

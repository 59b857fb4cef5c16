// The calendar invitations of a scheduled conference (iCalendar, RFC
// 5545): the REQUEST form mailed to each invitee with the PIN of its
// role, and the PUBLISH form the web interface offers for download. The
// human-readable lines come from the template "email_conference.txt".
//
// TEXT values (SUMMARY, DESCRIPTION, LOCATION) are escaped and every
// content line is folded as RFC 5545 asks, so calendar programs read the
// texts as written. The UID names the domain, room and row, never a PIN.
#include "features/conference/conference_schedule.h"

#include <vector>

#include "calls/control/call_clock.h"
#include "calls/trunks/web_language.h"
#include "config/accounts.h"
#include "core/file_layer.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/mail_address.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "crypto/hash.h"
#include "features/conference/conference_leg.h"
#include "features/email/mail_senders.h"
#include "features/email/mail_template.h"
#include "runtime/log.h"
#include "runtime/version.h"
#include "store/schema_tables.h"
#include "store/table.h"

// Takes seconds since 1970 as text and writes the UTC form with the closing Z, so no time zone
// block is needed in the document. "86400" becomes "19700102T000000Z".
str ical_utc_time(const str& seconds)
{
    local_time t = get_localtime3(static_cast<int64_t>(to_unsigned(seconds)), S("GMT"));
    str out;
    str_format6(out, "%04d%02d%02dT%02d%02d%02dZ", format_arg_int(t.year), format_arg_int(t.month),
                format_arg_int(t.day), format_arg_int(t.hours), format_arg_int(t.minutes),
                format_arg_int(t.seconds));
    return out;
}

// Backslash, semicolon and comma get a backslash in front. Each line break becomes the two
// characters \n, so a value cannot end its content line early.
str ical_escape_text(const str& text)
{
    str out;
    int n = string_length(text);
    for (int i = 0; i < n; ++i) {
        int c = string_char_at(text, i);
        if (c == '\\' || c == ';' || c == ',') {
            append_char(out, '\\');
            append_char(out, static_cast<uint8_t>(c));
        } else if (c == '\r' || c == '\n') {
            // A CR LF pair counts as one break: the LF is skipped here. A lone CR or a lone LF
            // gives one \n as well.
            if (c == '\r' && i + 1 < n && string_char_at(text, i + 1) == '\n')
                ++i;
            append_cstr(out, "\\n");
        } else {
            append_char(out, static_cast<uint8_t>(c));
        }
    }
    return out;
}

// Lengths are counted in bytes. A line of 200 bytes is split into 75, 74 and 51, and the blank
// that opens a continuation brings it to at most 75 again. The final line end is left to the
// caller.
str ical_fold_line(const str& line)
{
    str out;
    int n = string_length(line);
    int start = 0;
    int width = 75; // the first line; continuations carry the blank
    while (n - start > width) {
        // Since more than width bytes remain, cut lies inside the text and can be read. Bytes of
        // the form 10xxxxxx continue a UTF-8 character, so the cut moves back to that character's
        // first byte. The bound of start + 1 keeps the loop advancing even on malformed text.
        int cut = start + width;
        // Never between the bytes of one character.
        while (cut > start + 1 && (string_char_at(line, cut) & 0xC0) == 0x80)
            --cut;
        append(out, substr(line, start, cut - start));
        append_cstr(out, "\r\n ");
        start = cut;
        width = 74;
    }
    append(out, substr_from(line, start));
    return out;
}

// Refuses every byte below 0x20 and the delete character. A tab inside the entry is refused too,
// while blanks and line ends around it are trimmed before this test.
bool ical_safe_invitee(const str& entry)
{
    for (int i = 0; i < string_length(entry); ++i) {
        int c = string_char_at(entry, i);
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

namespace {

// Built on first use, so it does not depend on the order in which static objects are initialised.
const str& blanks()
{
    static const str set = S(" \t\r\n");
    return set;
}

// The valid address of an account's "email_address" (first ";" field),
// "" when none.
str invitee_address(int account)
{
    // The field may carry a display name. Only the bare address is returned, which lets the
    // callers compare addresses directly.
    str field0 = trim(field(get_account_setting(account, S("email_address")), 0, ';'), blanks());
    str display, address;
    if (string_is_empty(field0) || !parse_email_address(field0, display, address))
        return str();
    return address;
}

// Folds and ends one content line. Folding does not escape, so free text must have passed
// ical_escape_text before it gets here.
void line(str& doc, const str& text)
{
    append(doc, ical_fold_line(text));
    append_cstr(doc, "\r\n");
}

// The name brings its own colon. It is joined to the value before folding, because it counts
// towards the 75 bytes.
void line_value(str& doc, const char* name, const str& value)
{
    str text = S(name);
    append(text, value);
    line(doc, text);
}

str prodid()
{
    str out = S("PRODID:-//PBX/");
    append_cstr(out, telsrvd_version);
    append_cstr(out, "//EN");
    return out;
}

// What both forms share, filled by load. PIN, role and mail language depend on the reader and are
// set in the template variables later.
struct invitation {
    int row = 0;
    int moderator = 0;
    int domain = 0;
    int room = 0;
    str room_name;
    // Also the mail language of invitees given as a bare address, who have no account to take one
    // from.
    str room_language;
    str uid;
    str dtstart, dtend, dtstamp;
    str text; // the template
};

// Hashes "domain:number:row", for example "pbx:700:12". The same input gives the same UID, by
// which calendar programs recognise an event they already hold. A changed domain name, number or
// row makes it a different event to them.
str uid_of(int domain, const str& number, int row)
{
    str plain = domain_name(domain);
    append_char(plain, ':');
    append(plain, number);
    append_char(plain, ':');
    append(plain, str_from_int(row));
    return to_upper(md5_hex(plain));
}

// On false the structure is only partly filled and must not be used. That happens when start or
// end is empty or the schedule has no moderator.
bool load(invitation& inv, int row, bool publish)
{
    inv.row = row;
    str start = get(schedules, row, schedules_start);
    str end = get(schedules, row, schedules_end);
    if (string_is_empty(start) || string_is_empty(end))
        return false;
    // The moderator is read first because the domain is derived from it, and the number, language
    // and template below all depend on the domain.
    inv.moderator = to_int(get(schedules, row, schedules_moderator));
    inv.domain = inv.moderator != 0 ? account_domain(inv.moderator) : 0;
    if (inv.moderator == 0) {
        if (conference_log_wanted(inv.domain, 5))
            conference_log(inv.domain, 5, S("Cannot send conference invitation because there is no moderator"));
        return false;
    }
    inv.dtstart = ical_utc_time(start);
    inv.dtend = ical_utc_time(end);
    // The call clock counts milliseconds, while ical_utc_time expects seconds.
    inv.dtstamp = ical_utc_time(str_from_ulong(call_time_now() / 1000));
    inv.room = to_int(get(schedules, row, schedules_id));
    str number;
    // The download form takes the room's number from the ANI rules, the mailed form from the
    // account's own ANI. Either falls back to the account name when the result is empty.
    if (publish) {
        str name;
        apply_ani_rules(inv.domain, inv.room, 0, 0, false, false, str(), number, name);
    } else {
        number = account_ani(inv.room);
    }
    if (string_is_empty(number))
        number = account_name(inv.room);
    // The room's users row points to its conferences row. With 0 the room name stays empty and the
    // language falls back to the domain's.
    int conf_row = to_int(get(users, inv.room, users_id));
    inv.room_name = conf_row != 0 ? get(conferences, conf_row, conferences_name) : str();
    inv.room_language = conf_row != 0 ? get(conferences, conf_row, conferences_language) : str();
    if (string_is_empty(inv.room_language))
        inv.room_language = domain_web_language(inv.domain);
    inv.uid = uid_of(inv.domain, number, row);
    str stamp;
    inv.text = find_file(S("email_conference.txt"), stamp, inv.domain, inv.moderator);
    return true;
}

// Leaves out "pin" and "role", which the caller must add before rendering.
template_vars base_vars(const invitation& inv, const str& number)
{
    template_vars vars;
    vars[S("name")] = get(schedules, inv.row, schedules_name);
    vars[S("room")] = inv.room_name;
    vars[S("number")] = number;
    email_source(inv.domain, vars);
    return vars;
}

// The rendered template is read like a block of mail headers, one "NAME: value" per entry.
str rendered_value(const str& rendered, const char* name)
{
    return header_block_value(rendered, S(name), ':', blanks());
}

// Lines 15 to 26 of both forms.
void closing_lines(str& doc)
{
    // The order is part of the format: the alarm is nested in the event and the event in the
    // calendar, so they close from the inside out. The trigger sets the reminder 15 minutes before
    // the start.
    for (const char* text : { "STATUS:CONFIRMED", "SEQUENCE:1", "TRANSP:OPAQUE", "CLASS:PUBLIC",
                              "PRIORITY:5", "BEGIN:VALARM", "TRIGGER:-PT15M", "ACTION:DISPLAY",
                              "DESCRIPTION:Reminder", "END:VALARM", "END:VEVENT", "END:VCALENDAR" })
        line(doc, S(text));
}

void text_lines(str& doc, const str& rendered)
{
    // The values are escaped after rendering, so commas and line breaks that came in through
    // template variables are covered too.
    line_value(doc, "SUMMARY:", ical_escape_text(rendered_value(rendered, "SUMMARY")));
    line_value(doc, "DESCRIPTION:", ical_escape_text(rendered_value(rendered, "DESCRIPTION")));
    line_value(doc, "LOCATION:", ical_escape_text(rendered_value(rendered, "LOCATION")));
}

void log_email(int domain, const char* format, const str& entry)
{
    // The global and the domain log have separate levels. The text is built when either wants it,
    // and each is asked again before it is written to.
    if (!log_enabled(LOG_EMAIL, 5) && !log_enabled_domain(LOG_EMAIL, 5, domain))
        return;
    str text;
    str_format1(text, format, format_arg_string(entry));
    if (log_enabled(LOG_EMAIL, 5))
        log_add_message_global(LOG_EMAIL, 5, domain, text, empty_str);
    if (domain != 0 && log_enabled_domain(LOG_EMAIL, 5, domain))
        log_add_message_domain(LOG_EMAIL, 5, domain, text, empty_str);
}

} // namespace

void send_conference_invitation(int row)
{
    std::vector<str> entries;
    // Empty pieces are dropped, so "201; ;202;" yields two entries.
    for (const str& e : split(get(schedules, row, schedules_emails), ';')) {
        str entry = trim(e, blanks());
        if (!string_is_empty(entry))
            entries.push_back(entry);
    }
    // Tested before load, so a schedule without invitees does not log a missing moderator.
    if (entries.empty())
        return;
    invitation inv;
    if (!load(inv, row, false))
        return;
    str number = account_ani(inv.room);
    if (string_is_empty(number))
        number = account_name(inv.room);
    // May be empty. The ORGANIZER line is then left out and nobody is treated as chair, since the
    // values compared with it are never empty.
    str moderator_address = invitee_address(inv.moderator);

    // Each entry: its address ("" when refused) and language.
    std::vector<str> addresses, languages;
    str attendees;
    for (const str& entry : entries) {
        str address, language;
        // A control character could add lines to the document: refused.
        bool safe = ical_safe_invitee(entry);
        // An entry is first looked up as an account of the domain and only then taken as a mail
        // address. An account without a valid address is logged and gets no mail.
        int account = safe ? find_account(inv.domain, entry) : 0;
        if (account != 0) {
            address = invitee_address(account);
            language = account_web_language(account);
            if (string_is_empty(address))
                log_email(inv.domain, "%s does not have a valid email address. Not sending the conf invitation",
                          entry);
        } else if (safe && is_email_address(entry)) {
            address = entry;
            language = inv.room_language;
        } else {
            log_email(inv.domain, "%s is neither a user nor a valid email address. Not sending the conf invitation",
                      safe ? entry : S("An invitee with control characters"));
        }
        // Both lists get an element for every entry, refused ones too, so that index i means the
        // same invitee in entries, addresses and languages.
        addresses.push_back(address);
        languages.push_back(language);
        if (!safe)
            continue;
        // An account without an address is still listed as an attendee, under the text of its
        // entry. A refused entry has been left out above.
        str shown = string_is_empty(address) ? entry : address;
        str text;
        str_format1(text,
                    equals(shown, moderator_address) ? "ATTENDEE;ROLE=CHAIR;RSVP=FALSE:MAILTO:%s"
                                                     : "ATTENDEE;ROLE=REQ-PARTICIPANT;RSVP=FALSE:MAILTO:%s",
                    format_arg_string(shown));
        line(attendees, text);
    }

    // Head and tail are the same for all recipients and are built once. Only the text lines
    // between them differ, as they may show the PIN of the reader's role.
    str head;
    for (const char* text : { "BEGIN:VCALENDAR", "VERSION:2.0", "METHOD:REQUEST" })
        line(head, S(text));
    line(head, prodid());
    line(head, S("BEGIN:VEVENT"));
    if (!string_is_empty(moderator_address))
        line_value(head, "ORGANIZER:MAILTO:", moderator_address);
    append(head, attendees);
    line_value(head, "DTSTART:", inv.dtstart);
    line_value(head, "DTEND:", inv.dtend);
    line_value(head, "DTSTAMP:", inv.dtstamp);
    str tail;
    line_value(tail, "UID:", inv.uid);
    closing_lines(tail);

    template_vars vars = base_vars(inv, number);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (string_is_empty(addresses[i]))
            continue;
        // The moderator is recognised by address, so it makes no difference whether the entry was
        // an account or the address itself. The match selects both the PIN and the role.
        bool chair = equals(addresses[i], moderator_address);
        vars[S("pin")] = get(schedules, row, chair ? schedules_mpin : schedules_upin);
        vars[S("role")] = S(chair ? "moderator" : "user");
        // vars is reused for all recipients, so pin, role and lang must be set again on each pass,
        // or the previous reader's values would show.
        vars[S("lang")] = languages[i];
        vars[S("narrow")] = S("true");
        email_source(inv.domain, vars);
        mail_header_list headers;
        str rendered = render_mail_template(inv.text, inv.domain, vars, S("email_conference.txt"), headers);
        str body = head;
        text_lines(body, rendered);
        append(body, tail);
        // These headers are set after rendering, which works on the same header list. The body is
        // sent as 8bit because it may hold raw UTF-8, and folding keeps its lines short enough for
        // that.
        set_mail_header(S("Content-Type"), S("text/calendar; method=REQUEST; charset=\"utf-8\""), headers, 1);
        set_mail_header(S("Content-Transfer-Encoding"), S("8bit"), headers, 1);
        // The subject is a mail header and not a calendar value, so it is not escaped like
        // SUMMARY.
        set_mail_header(S("Subject"), rendered_value(rendered, "SUBJECT"), headers, 0);
        send_email_to_address(inv.domain, addresses[i], body, headers);
    }
}

// Returns "" when load refuses the schedule. The document has no ORGANIZER or ATTENDEE lines,
// because it is not addressed to particular people.
str publish_conference_invitation(int row)
{
    invitation inv;
    if (!load(inv, row, true))
        return str();
    str number, name;
    // load uses its number only for the UID and does not keep it, so the number for the template
    // is worked out again by the same rules.
    apply_ani_rules(inv.domain, inv.room, 0, 0, false, false, str(), number, name);
    if (string_is_empty(number))
        number = account_name(inv.room);
    template_vars vars = base_vars(inv, number);
    // The reader of a download is not known, so the text gets the participants' PIN and never the
    // moderator's.
    vars[S("pin")] = get(schedules, row, schedules_upin);
    vars[S("role")] = S("user");
    email_source(inv.domain, vars);
    // Rendering needs a header list, but nothing is mailed here and the list is dropped.
    mail_header_list headers;
    str rendered = render_mail_template(inv.text, inv.domain, vars, S("email_conference.txt"), headers);
    str doc;
    for (const char* text : { "BEGIN:VCALENDAR", "VERSION:2.0", "METHOD:PUBLISH" })
        line(doc, S(text));
    line(doc, prodid());
    line(doc, S("BEGIN:VEVENT"));
    line_value(doc, "DTSTART:", inv.dtstart);
    line_value(doc, "DTEND:", inv.dtend);
    line_value(doc, "DTSTAMP:", inv.dtstamp);
    text_lines(doc, rendered);
    line_value(doc, "UID:", inv.uid);
    closing_lines(doc);
    return doc;
}

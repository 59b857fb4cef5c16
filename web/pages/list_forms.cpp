// The list forms of an account's pages, one action per call, found by the
// name of its action field in a fixed order.
#include "web/pages/list_forms.h"

#include "calls/control/call_hooks.h"
#include "core/http_session.h"
#include "core/phone_number.h"
#include "formats/json_value.h"
#include "core/str_literal.h"
#include "net/connection.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "web/pages/address_book.h"
#include "web/pages/bulk_actions.h"
#include "web/pages/form_helpers.h"
#include "web/pages/user_posts.h"
#include "web/server/http_sessions.h"

namespace {

// Lives for one action: the connection and the form are borrowed from the caller of
// save_form_data, while the two ids are copies.
struct list_form {
    connection& c;
    const std::map<str, str>& form;
    str domain;   // decimal text
    str account;  // decimal text
};

// A missing field reads as empty text, so an action cannot tell a field left out from one left
// blank.
str text_of(const list_form& f, const char* name)
{
    auto it = f.form.find(str_from_cstr(name));
    return it == f.form.end() ? str() : it->second;
}
// Null when the connection has no session. The lookup is made only after the existence check, and
// callers have to handle null.
http_session* session_of(const list_form& f) { return http_session_exists(f.c) ? &find_http_session(f.c) : nullptr; }

// A session that may administer the domain reaches any entry of it. Everyone else, a connection
// without a session included, takes the second path, which is bound to the account.
void set_list(const list_form& f, const char* list)
{
    http_session* s = session_of(f);
    if (s != nullptr && session_can_admin_domain(*s, to_int(f.domain))) {
        set_adrbook_list_selected(f.form, f.domain, str_from_cstr(list));
        return;
    }
    // A user changes only its own book; without an account, nothing.
    if (to_int(f.account) > 0)
        set_adrbook_list_owned(f.form, f.domain, str_from_cstr(list), &f.account);
}
void white_list(list_form& f) { set_list(f, "white"); }
void black_list(list_form& f) { set_list(f, "black"); }

// The search is only remembered in the session, so without one there is nothing to do. A field
// left out is stored as empty text and replaces the former value.
void search_preferences(list_form& f)
{
    http_session* s = session_of(f);
    if (s == nullptr)
        return;
    s->variables[S("search")] = text_of(f, "search");
    s->variables[S("maxlen")] = text_of(f, "maxlen");
}

// The last argument is the name under which ctrl_run_mutex is asserted.
void activesync(list_form& f) { start_activesync_form(f.domain, f.account, "save_form_data"); }

void put(int row, const table_column& column, const str& value) { set(adrbook, row, column, value, false, false); }

// Creates an entry of the account's own book or saves over one. A save over an entry replaces
// every column listed below, so a field missing from the form empties its column.
void personal_entry(list_form& f)
{
    int domain = to_int(f.domain);
    int owner = to_int(f.account);
    // An entry without an owner would be one of the shared book.
    if (domain <= 0 || owner <= 0)
        return;
    int row = to_int(text_of(f, "adrbook"));
    if (row != 0) {
        // A posted id has to name an existing entry of this domain and this user. Otherwise
        // nothing is changed, and no new entry is made in its place either.
        if (row < 0 || !row_exists(adrbook, row) || !equals(get(adrbook, row, adrbook_domain), f.domain) ||
            !equals(get(adrbook, row, adrbook_user), f.account))
            return;
    } else {
        row = create_row(adrbook, false);
        // Row 0 means that no entry could be created.
        if (row == 0)
            return;
        put(row, adrbook_domain, f.domain);
        put(row, adrbook_user, f.account);
    }
    // Each number is kept twice, as typed for display and normalized: "(030) 123-45" is shown that
    // way and stored as "03012345".
    static const struct {
        const char* field;
        const table_column* shown;
        const table_column* normal;
    } numbers[] = {
        { "number", &adrbook_display_number, &adrbook_number },
        { "mobile", &adrbook_display_mobile, &adrbook_mobile },
        { "fax", &adrbook_display_fax, &adrbook_fax },
    };
    for (const auto& n : numbers) {
        str value = text_of(f, n.field);
        put(row, *n.shown, value);
        put(row, *n.normal, normalize_phone_number(domain, value));
    }
    static const struct {
        const char* field;
        const table_column* column;
    } texts[] = {
        { "first", &adrbook_first }, { "last", &adrbook_name }, { "type", &adrbook_type },
        { "cmc", &adrbook_cmc },     { "comment", &adrbook_comment },
    };
    for (const auto& t : texts)
        put(row, *t.column, text_of(f, t.field));
    str speed = text_of(f, "speed");
    // A speed dial that is already taken does not stop the save; the entry is kept with an empty
    // one.
    if (check_speed_dial(f.domain, f.account, row, speed))
        speed = str();
    put(row, adrbook_speed, speed);
    write_row(adrbook, row, false);
    // The hook may be unset. It is told the owner only after the entry has been written.
    if (call_hooks.mark_adrbook_changed != nullptr)
        call_hooks.mark_adrbook_changed(owner);
    form_handler_stub();
}

void delete_voicemail(list_form& f) { delete_form_entries(f.form, f.domain, to_int(f.account)); }

void conference(list_form& f) { schedule_conference_form(f.account, f.form); }

void instant_message(list_form& f)
{
    int count = send_im_to_matching(f.c.domain_id, to_int(f.account), text_of(f, "im_dest"), text_of(f, "im_msg"));
    // The messages go out with or without a session; only the count for the page needs one.
    http_session* s = session_of(f);
    if (s != nullptr)
        s->variables[S("im_delivered")] = str_from_int(count);
}

void location(list_form& f)
{
    set_location_form(to_int(f.domain), to_int(f.account), text_of(f, "location"), session_of(f));
}

// The order of the rows is the precedence: a form with both "black_list" and "white_list" runs
// only white_list, wherever the fields stand in the form. A new action therefore has to be placed
// with care.
const struct {
    const char* field;
    void (*run)(list_form& f);
} actions[] = {
    { "white_list", white_list }, { "black_list", black_list },         { "searchadrbook", search_preferences },
    { "activesync", activesync }, { "addadrbook", personal_entry },     { "delete_voicemail", delete_voicemail },
    { "addconf", conference },    { "sendim", instant_message },        { "setloc", location },
};

} // namespace

// Returns after the first action found, so one form never runs two. The presence test also accepts
// the ".x" name of an image button.
void save_form_data(connection& c, const std::map<str, str>& form, const str& domain, const str& account)
{
    for (const auto& action : actions) {
        if (!form_has_value(form, str_from_cstr(action.field)))
            continue;
        list_form f{ c, form, domain, account };
        action.run(f);
        return;
    }
}

static bool is_trimmed_byte(int ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

// Repeated names are how several ids arrive. " 7\t" and then "\r\n8 " under "adrbook" become "7
// 8", a blank-separated list as the list actions take it.
std::map<str, str> list_form_fields(const str& body)
{
    std::map<str, str> form;
    json_value doc;
    json_init(doc);
    // The result of parsing is not looked at: text that is no JSON has no "list" array, and the
    // form stays empty.
    json_parse(doc, body);
    if (json_has_array(doc, S("list"))) {
        const json_value& list = json_get_array(doc, S("list"));
        for (uint32_t i = 0; i < json_array_size(list); i++) {
            const json_value& item = json_array_at(list, i);
            str name = json_get_string(item, S("name"));
            str value = json_get_string(item, S("value"));
            int start = 0, end = string_length(value);
            // Both loops stop where start meets end, so a value of nothing but blanks becomes
            // empty text.
            while (start < end && is_trimmed_byte(string_char_at(value, start)))
                start++;
            while (end > start && is_trimmed_byte(string_char_at(value, end - 1)))
                end--;
            value = substr(value, start, end - start);
            if (form_has_value(form, name)) {
                // If only the ".x" name was present, this makes an empty text first, and the
                // result begins with the blank.
                str& held = form[name];
                append_char(held, ' ');
                append(held, value);
            } else {
                form[name] = value;
            }
        }
    }
    // list and item refer into doc, so it may be released only after the loop.
    json_destroy(doc);
    return form;
}

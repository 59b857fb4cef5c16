// The steps after the CRM login: logging the call, finding the contact by
// the remote number, linking them (REST kind), or the Task and the
// "crmcontact" frames (Salesforce). The chain is drawn in crm_client.h.
#include "integrations/crm/crm_client.h"

#include <cstring>
#include <vector>

#include "core/encoding.h"
#include "core/format.h"
#include "core/phone_number.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "integrations/crm/crm_session.h"
#include "net/connection.h"

namespace {

bool is_salesforce(const crm_session& s) { return equals_cstr(s.type, "sf"); }

bool begins(const str& text, const char* prefix)
{
    return equals_cstr(str_left(text, static_cast<int>(strlen(prefix))), prefix);
}

// The number with "-", "(", ")", blanks, "/" and "." dropped and a leading
// "+" kept; a text with any other character stays as it was.
str cleaned_number(const str& number)
{
    // Stripping comes first and the check second, so "+1 (617) 555-0100" passes as "+16175550100",
    // while "alice-2" comes back with its dash.
    str cleaned = strip_number_formatting(number);
    int n = string_length(cleaned);
    for (int i = 0; i < n; i++) {
        int c = string_char_at(cleaned, i);
        // A plus counts only at index 0; one further in makes the function hand back the caller's
        // original text, not the stripped one.
        if (!(c >= '0' && c <= '9') && !(c == '+' && i == 0))
            return number;
    }
    return cleaned;
}

// SOQL escapes quotes and backslashes inside a literal; the URL coding
// then keeps the number from adding query syntax.
str literal_part(const str& text)
{
    // The order matters: the quote is escaped while it is still a plain character. Coded first, it
    // would pass the escaping as a percent sequence and turn into a bare quote once the URL is
    // decoded.
    return url_encode(escape_single_quotes(text));
}

} // namespace

// Joins a head, an optional id entry and a tail into one JSON object. The head and the id entry
// each end in a comma, so the tail fits after either. %j supplies the quotes of its values, which
// is why the format has none around it.
str crm_set_entry_arguments(const crm_session& s, bool update)
{
    int64_t ms = to_long(s.duration);
    if (ms < 0)
        ms = 0;
    // Whole hours and the remaining whole minutes; seconds are dropped. 5400000 ms gives 1 hour
    // and 90 % 60 = 30 minutes, and 59999 ms gives 0 and 0.
    str hours = str_from_long(ms / 3600000);
    str minutes = str_from_long((ms / 60000) % 60);
    str head;
    str_format7(head,
                "{\"session\":%j,\"module_name\":%j,\"name_value_list\":{\"name\":{\"name\":\"name\",\"value\":%j},"
                "\"description\":{\"name\":\"description\",\"value\":%j},"
                "\"direction\":{\"name\":\"direction\",\"value\":%j},"
                "\"duration_hours\":{\"name\":\"duration_hours\",\"value\":%j},"
                "\"duration_minutes\":{\"name\":\"duration_minutes\",\"value\":%j},",
                format_arg_string(s.session_id), format_arg_string(S("Calls")), format_arg_string(s.number),
                format_arg_string(s.description), format_arg_string(s.direction), format_arg_string(hours),
                format_arg_string(minutes));
    // The id entry makes the request address the call record created earlier; without it a new
    // record is asked for.
    if (update) {
        str id;
        str_format1(id, "\"id\":{\"name\":\"id\",\"value\":%j},", format_arg_string(s.call_id));
        append(head, id);
    }
    str tail;
    // The three closing braces end the assigned_user_id entry, the name_value_list and the whole
    // object.
    str_format1(tail, "\"assigned_user_id\":{\"name\":\"assigned_user_id\",\"value\":%j}}}",
                format_arg_string(s.user_id));
    append(head, tail);
    return head;
}

// Chooses between creating a call record and completing the earlier one. The reply is handled in
// crm_on_call_logged, which goes on to the contact search.
void crm_log_call(crm_session& s)
{
    // An update needs all three: an ended call, the id of a record to change and a positive
    // duration. Otherwise the old id is cleared before the request, so the record never pairs a
    // new call with an earlier call's id.
    bool update = s.final == 1 && !string_is_empty(s.call_id) && to_long(s.duration) > 0;
    if (!update)
        s.call_id = str();
    // A new call is sent once: after a time-out it may exist already.
    crm_rest_call(s, S("set_entry"), crm_set_entry_arguments(s, update), crm_log_call_reply, update ? 3 : 1);
}

// Keeps the new record's id and starts the contact search. The id has to be in s before
// crm_find_contact, because crm_link_contact later names the call by it.
void crm_on_call_logged(crm_session& s, const str& body)
{
    if (is_salesforce(s))
        return; // the Task's answer ends the Salesforce chain
    json_value reply;
    json_parse(reply, body);
    s.call_id = json_get_string(reply, S("id"));
    json_destroy(reply);
    // Stored even when there is no number to search for, so the id outlives this step's copy of
    // the record.
    crm_update_object(s);
    if (!string_is_empty(s.number))
        crm_find_contact(s);
}

// Guards the REST search, which puts the number between single quotes without escaping it. An
// empty number passes here, so crm_find_contact tests for that separately.
bool crm_number_is_searchable(const str& number)
{
    // Neither a quote nor a backslash is in the set, so an accepted number cannot end the literal
    // it is placed in.
    static const str allowed = S("0123456789+*# -()./");
    int n = string_length(number);
    for (int i = 0; i < n; i++)
        if (!char_in_set(static_cast<uint8_t>(string_char_at(number, i)), allowed))
            return false;
    return true;
}

// Builds the contact search as already coded URL text. The number is tried in up to three
// spellings against four phone fields, since contacts may hold it in different notations.
str crm_contact_query(int domain, const str& number)
{
    (void)domain; // the clean-up is the same in every domain
    str n = cleaned_number(number);
    // The cleaned number itself is tried for every input. "16175550100" adds "(617) 555-0100" and
    // "+16175550100"; "+16175550100" and "6175550100" add only the form with parentheses.
    std::vector<str> forms = { literal_part(n) };
    str d;
    if (begins(n, "+1"))
        d = substr_from(n, 2);
    else if (begins(n, "1"))
        d = substr_from(n, 1);
    else if (string_length(n) == 10)
        d = n;
    // Must stay in step with the three branches above: these are the cases in which d was filled.
    // For other numbers d is empty and would give a form without digits.
    bool display = begins(n, "1") || begins(n, "+1") || string_length(n) == 10;
    if (display) {
        str form;
        // Only the digit groups are coded; the parentheses, blank and dash around them are fixed
        // text, and the blank is turned into a plus at the end.
        str_format3(form, "(%s) %s-%s", format_arg_string(literal_part(substr(d, 0, 3))),
                    format_arg_string(literal_part(substr(d, 3, 3))),
                    format_arg_string(literal_part(substr_from(d, 6))));
        forms.push_back(form);
    }
    // The added plus goes through literal_part too, because a bare plus in the finished query
    // stands for a blank.
    if (begins(n, "1")) {
        str plus = S("+");
        append(plus, n);
        forms.push_back(literal_part(plus));
    }
    str query = S("SELECT Name, Phone, Id, AccountId FROM Contact WHERE ");
    bool first = true;
    // Each field is compared with each form, all joined by OR: a number with three forms gives 12
    // comparisons.
    for (const char* field : { "Phone", "MobilePhone", "HomePhone", "OtherPhone" })
        for (const str& form : forms) {
            if (!first)
                append(query, S(" OR "));
            first = false;
            append_cstr(query, field);
            append(query, S("='"));
            append(query, form);
            append(query, S("'"));
        }
    // The query travels in the URL with its blanks as "+".
    int length = string_length(query);
    str out;
    // Only blanks are replaced here. The forms are already coded, and coding the whole text again
    // would also code their percent signs.
    for (int i = 0; i < length; i++) {
        int c = string_char_at(query, i);
        append_char(out, static_cast<uint8_t>(c == ' ' ? '+' : c));
    }
    return out;
}

// Starts the search in the way the CRM kind needs; both kinds answer to crm_on_contact. A search
// creates nothing, so it may be tried three times.
void crm_find_contact(crm_session& s)
{
    if (is_salesforce(s)) {
        str path = S("/services/data/v34.0/query?q=");
        append(path, crm_contact_query(to_int(s.domain), s.number));
        crm_salesforce_call(s, S("GET"), false, path, str(), crm_contact_reply, 3);
        return;
    }
    // Leaving here ends the chain: the call stays logged but is linked to no contact.
    if (string_is_empty(s.number) || !crm_number_is_searchable(s.number))
        return;
    // The number goes in as it is, not cleaned, and only the work phone is searched;
    // crm_on_contact compares the same field with the same text.
    str condition = S("contacts.phone_work = '");
    append(condition, s.number);
    append(condition, S("'"));
    str arguments;
    str_format3(arguments,
                "{\"session\":%j,\"module_name\":%j,\"query\":%j,\"order_by\":\"first_name\",\"offset\":\"0\","
                "\"select_fields\":[\"first_name\",\"last_name\",\"phone_work\",\"phone_home\",\"phone_mobile\","
                "\"phone_other\"]}",
                format_arg_string(s.session_id), format_arg_string(S("Contacts")), format_arg_string(condition));
    crm_rest_call(s, S("get_entry_list"), arguments, crm_contact_reply, 3);
}

// Salesforce: creates a Task for the first contact found, then passes the answer to the account's
// websockets. REST kind: accepts the first entry only if its work phone equals the number, then
// stores and links it.
void crm_on_contact(crm_session& s, const str& body)
{
    json_value reply;
    json_parse(reply, body);
    if (is_salesforce(s)) {
        // This refers into reply, as does contact below, so reply may be destroyed only after the
        // Task text is built.
        const json_value& records = json_get_array(reply, S("records"));
        if (json_array_size(records) > 0) {
            const json_value& contact = json_array_at(records, 0);
            // The ids come from the service's answer: escaped, they cannot
            // end the strings of the Task.
            str task;
            str_format5(task,
                        "{\"WhoId\":\"%s\", \"WhatId\":\"%s\", \"Subject\":\"%s Call\", \"CallType\":\"%s\", "
                        "\"Description\":\"%s\"}",
                        format_arg_string(json_escape(json_get_string(contact, S("Id")))),
                        format_arg_string(json_escape(json_get_string(contact, S("AccountId")))),
                        format_arg_string(json_escape(s.direction)), format_arg_string(json_escape(s.direction)),
                        format_arg_string(json_escape(s.direction)));
            // Sent once: a retried POST would create a second Task.
            crm_salesforce_call(s, S("POST"), false, S("/services/data/v34.0/sobjects/Task"), task,
                                crm_log_call_reply, 1);
        }
        json_destroy(reply);
        // The frame goes out even when no record was found and no Task was sent. The whole answer
        // travels in "data" as one JSON string, quoted by %j.
        str frame;
        str_format3(frame, "{ \"action\": \"crmcontact\", \"direction\":\"%s\", \"serverurl\": \"%s\", \"data\": %j }",
                    format_arg_string(json_escape(s.direction)), format_arg_string(json_escape(s.instance_url)),
                    format_arg_string(body));
        int domain = to_int(s.domain), account = to_int(s.account);
        // Ids first: a failed write may remove a connection.
        std::vector<int32_t> ids;
        // Domain and account must both match, so the contact data reaches only websockets of the
        // account that made the call.
        for (auto& [id, c] : connection_map)
            if (c.protocol == CONNECTION_WEBSOCKET && c.domain_id == domain && c.account_id == account)
                ids.push_back(id);
        for (int32_t id : ids) {
            // Looked up anew for each id, since an earlier send in this loop may have removed the
            // connection.
            connection* c = find_connection(id);
            if (c != nullptr)
                send_websocket(*c, 1, frame);
        }
        return;
    }
    const json_value& entries = json_get_array(reply, S("entry_list"));
    str id, phone_work;
    // With no entries id and phone_work stay empty, which leads to the unmatched case below.
    if (json_array_size(entries) > 0) {
        const json_value& first = json_array_at(entries, 0);
        id = json_get_string(first, S("id"));
        phone_work = json_get_string(json_get_object(json_get_object(first, S("name_value_list")), S("phone_work")),
                                     S("value"));
    }
    json_destroy(reply);
    // The test for an empty number is needed: with no entries phone_work is empty too, and the two
    // would compare as equal. The match is exact, so "6175550100" does not match "617-555-0100".
    if (!string_is_empty(s.number) && equals(s.number, phone_work)) {
        s.contact_id = id;
        crm_update_object(s);
        crm_link_contact(s, S("Contacts"));
        return;
    }
    // Clears a contact matched for an earlier call, so the stored record does not keep it for this
    // one.
    s.contact_id = str();
    crm_update_object(s);
}

// Ties the logged call to the contact, seen from the contact's side: module_id is the contact and
// related_ids holds the call. It needs the call_id kept by crm_on_call_logged.
void crm_link_contact(crm_session& s, const str& module)
{
    if (string_is_empty(s.contact_id))
        return;
    str arguments;
    str_format5(arguments,
                "{\"session\":%j,\"module_name\":%j,\"module_id\":%j,\"link_field_name\":%j,\"related_ids\":[%j]}",
                format_arg_string(s.session_id), format_arg_string(module), format_arg_string(s.contact_id),
                format_arg_string(S("calls")), format_arg_string(s.call_id));
    crm_rest_call(s, S("set_relationship"), arguments, crm_link_reply, 3);
}

// The database document of a call record and its insert.
#include "features/callrecords/mongodb_cdr.h"

#include <map>

#include "config/accounts.h"
#include "core/brace_variables.h"
#include "core/ip_address.h"
#include "core/str_literal.h"
#include "features/callrecords/bson.h"
#include "features/callrecords/call_record_rows.h"
#include "features/callrecords/mongodb_client.h"
#include "runtime/clock.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"

namespace {

// Turns a stored call record into BSON and queues it as an insert. The address is taken apart
// first, then the connection is opened, and the command is built last because the record contains
// the connection's local address. The document grows from the inside out: the helpers return bare
// lists of elements without a frame, and the caller wraps such a list with bson_subdocument, whose
// last argument chooses an array or a plain document. Rows of the related tables are found by the
// record id and pass through a map keyed by time, which puts them in order.
constexpr int DEFAULT_PORT = 27017;

// Milliseconds since the epoch. The digits after the dot are a count of milliseconds and no
// decimal fraction, so "6.1" gives 6001; an empty text gives 0, which readers see as 1970.
int64_t datetime_of(const str& text)
{
    return string_is_empty(text) ? 0 : static_cast<int64_t>(parse_sec_ms(text));
}

str row_elements(const record_row_set& set, int row)
{
    str out;
    for (int i = 0; i < set.field_count; i++) {
        const record_field& f = set.fields[i];
        str key = str_from_cstr(f.key);
        // Some fields have no column of their own. Their value stays empty here and is formed from
        // the row number or by record_field_text.
        str value = f.column == nullptr ? str() : paged_get(*set.table, row, f.column->name);
        switch (f.kind) {
        case FIELD_ROW_ID: append(out, bson_int32(key, row)); break;
        case FIELD_TIME: append(out, bson_datetime(key, datetime_of(value))); break;
        // An empty counter is stored as 0, so the element is present with the same type in every
        // document.
        case FIELD_INT:
        case FIELD_NUMBER: append(out, bson_int32(key, to_int(value))); break;
        case FIELD_DTMF: append(out, bson_subdocument(key, dtmf_log_bson(value), true)); break;
        // Text fields go through record_field_text and not through value, since a text can be
        // derived from the row, such as the name belonging to an extension.
        default: append(out, bson_string(key, record_field_text(set, f, row))); break;
        }
    }
    return out;
}

// Swaps bytes one for one, so the length stays the same: a.b$c becomes a_b_c. Different names can
// end up as the same database name.
str database_safe(const str& name)
{
    str out = name;
    for (int i = 0; i < string_length(out); i++) {
        int c = string_char_at(out, i);
        if (c == '.' || c == '/' || c == '\\' || c == '"' || c == '$' || c == ' ' || c == 0)
            set_char_at(out, i, '_');
    }
    return out;
}

} // namespace

str dtmf_log_bson(const str& dtmf_log)
{
    str out;
    if (string_is_empty(dtmf_log))
        return out;
    int n = string_length(dtmf_log);
    int start = 0;
    int index = 0;
    // Runs one step past the last character so that the final entry, which no blank follows, is
    // closed too. In "1:5.0  2" entries end at 5, 6 and 8; the second is empty and still becomes
    // an element, with empty digits and date 0.
    for (int i = 0; i <= n; i++) {
        if (i < n && string_char_at(dtmf_log, i) != ' ')
            continue;
        str entry = substr(dtmf_log, start, i - start);
        int colon = find_char(entry, ':');
        // An entry without a colon is taken as digits with no time, which gives it date 0.
        str digits = colon < 0 ? entry : str_left(entry, colon);
        str date = colon < 0 ? str() : substr_from(entry, colon + 1);
        str inner = bson_datetime(S("date"), datetime_of(date));
        append(inner, bson_string(S("dtmf"), digits));
        append(out, bson_subdocument(str_from_int(index++), inner, false));
        start = i + 1;
    }
    return out;
}

str concat_elements(const std::multimap<uint64_t, str>& elements)
{
    str out;
    int index = 0;
    for (const auto& [time, list] : elements)
        append(out, bson_subdocument(str_from_int(index++), list, false));
    return out;
}

str mongodb_cdr_command(int domain, int cdr_row, const str& collection, const str& ip)
{
    str id = paged_get(cdr, cdr_row, cdr_i.name);
    str record = bson_string(S("domain"), domain_name(domain));
    append(record, bson_string(S("callid"), id));
    // The order of this table is the order in the document. The last member decides whether the
    // column is written as a datetime or as text.
    const struct {
        const char* key;
        const table_column* column;
        bool time;
    } heads[] = {
        { "from", &cdr_f, false },  { "to", &cdr_t, false },     { "wuc", &cdr_w, false },
        { "rating", &cdr_r, false }, { "start", &cdr_t0, true }, { "connect", &cdr_t1, true },
        { "end", &cdr_t2, true },
    };
    for (const auto& h : heads) {
        str value = paged_get(cdr, cdr_row, h.column->name);
        append(record, h.time ? bson_datetime(S(h.key), datetime_of(value)) : bson_string(S(h.key), value));
    }
    append(record, bson_string(S("ip"), ip));
    for (int s = 0; s < RECORD_ROW_SET_COUNT; s++) {
        const record_row_set& set = record_row_sets()[s];
        std::multimap<uint64_t, str> by_time;
        // With an empty id the search would ask for rows that have no record id, which do not
        // belong to this call. The arrays are still written, just empty.
        if (!string_is_empty(id)) {
            for (int row : paged_find_rows(*set.table, set.record_id->name, id)) {
                uint64_t time = static_cast<uint64_t>(datetime_of(paged_get(*set.table, row, set.time->name)));
                // Rows with equal times stay in the order in which the search returns them,
                // because the map keeps insertion order for equal keys.
                by_time.emplace(time, row_elements(set, row));
            }
        }
        append(record, bson_subdocument(S(set.key), concat_elements(by_time), true));
    }
    // The server takes the first element's name as the command, so "insert" has to stay in front
    // of "documents".
    str command = bson_string(S("insert"), collection);
    append(command, bson_subdocument(S("documents"), bson_subdocument(S("0"), record, false), true));
    return command;
}

void mongodb_cdr_target(int domain, const str& address, str& host, int& port, str& database,
                        str& collection)
{
    std::map<str, str> variables;
    variables[S("domain")] = domain_name(domain);
    // The parts are split before {domain} goes in, so a name cannot move
    // the split.
    str parts[3];
    // Splits at the first two slashes and no further, so the collection may hold more of them:
    // "x/y" after the database part stays whole.
    int first = find_char(address, '/');
    parts[0] = first < 0 ? address : str_left(address, first);
    if (first >= 0) {
        str rest = substr_from(address, first + 1);
        int second = find_char(rest, '/');
        parts[1] = second < 0 ? rest : str_left(rest, second);
        if (second >= 0)
            parts[2] = substr_from(rest, second + 1);
    }
    str where = expand_brace_variables(parts[0], variables);
    database = database_safe(expand_brace_variables(parts[1], variables));
    // The collection is not passed through database_safe; a dotted domain name is kept there.
    collection = expand_brace_variables(parts[2], variables);
    if (string_is_empty(where))
        where = S("localhost");
    if (string_is_empty(database))
        database = S("pbx");
    if (string_is_empty(collection))
        collection = S("cdr");
    host = address_host_part(where);
    port = to_int(address_port_part(where));
    if (port <= 0)
        port = DEFAULT_PORT;
    // Both spellings of the local host thus lead to the same connection, which is looked up by
    // host and port.
    if (equals_cstr(host, "localhost"))
        host = S("127.0.0.1");
}

void send_mongodb_cdr(int domain, int cdr_row, const str& address)
{
    str host, database, collection;
    int port = 0;
    mongodb_cdr_target(domain, address, host, port, database, collection);
    mongodb_insert_cdr(domain, cdr_row, host, port, database, collection);
}

void mongodb_insert_cdr(int domain, int cdr_row, const str& host, int port, const str& database,
                        const str& collection)
{
    mongodb_connection& c = mongodb_connection_for(host, port);
    // Must come before the command is built: mongodb_local_address in the next statement reads the
    // address from this connection.
    mongodb_connect(c, host, port);
    mongodb_query(c, database, mongodb_cdr_command(domain, cdr_row, collection, mongodb_local_address(c)));
}

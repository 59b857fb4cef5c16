// Separated-value text: one record and one field at a time, consuming the
// input as it goes, and the quoting of fields for writing.
#include "core/csv.h"

static bool is_line_end(int byte) { return byte == '\r' || byte == '\n'; }

static bool is_separator(int byte) { return byte == ',' || byte == '\t' || byte == ';'; }

static str trim_line_ends(const str& record)
{
    const char* p = str_peek(record);
    int begin = 0;
    int end = string_length(record);
    while (begin < end && is_line_end(p[begin]))
        begin++;
    while (end > begin && is_line_end(p[end - 1]))
        end--;
    return substr(record, begin, end - begin);
}

str csv_next_line(str& text)
{
    const char* p = str_peek(text);
    int n = string_length(text);
    bool quoted = false;
    for (int i = 0; i < n; i++) {
        if (p[i] == '"') {
            // An escaped quote flips the state twice, so it leaves it alone.
            if (i + 1 < n && p[i + 1] == '"')
                i++;
            else
                quoted = !quoted;
            continue;
        }
        if (p[i] == '\n' && !quoted) {
            str record = trim_line_ends(substr(text, 0, i));
            text = substr_from(text, i + 1);
            return record;
        }
    }
    str record = trim_line_ends(text);
    str_clear(text);
    return record;
}

str csv_next_field(str& record, uint8_t separator)
{
    const char* p = str_peek(record);
    int n = string_length(record);
    if (n == 0)
        return str();
    if (p[0] != '"') {
        int at = find_char(record, separator);
        if (at < 0) {
            str whole = record;
            str_clear(record);
            return whole;
        }
        str value = substr(record, 0, at);
        record = substr_from(record, at + 1);
        return value;
    }
    str value;
    int i = 1;
    bool closed = false;
    while (i < n) {
        if (p[i] == '"') {
            if (i + 1 < n && p[i + 1] == '"') {
                append_char(value, '"');
                i += 2;
                continue;
            }
            closed = true;
            i++;
            break;
        }
        // Copy the run up to the next quote with one append.
        int run = i;
        while (run < n && p[run] != '"')
            run++;
        append(value, substr(record, i, run - i));
        i = run;
    }
    if (!closed) {
        str_clear(record);
        return value;
    }
    // A stray byte after the closing quote ("ab"xy;) cannot be placed in the
    // field; it is dropped up to the separator.
    while (i < n && static_cast<uint8_t>(p[i]) != separator)
        i++;
    if (i < n)
        record = substr_from(record, i + 1);
    else
        str_clear(record);
    return value;
}

uint8_t csv_detect_separator(const str& text)
{
    const char* p = str_peek(text);
    int n = string_length(text);
    if (n > 0 && p[0] == '"') {
        // The byte after the first closing quote of the first field. A
        // doubled quote is content ("a""b",c is a comma file), not the end.
        for (int i = 2; i < n; i++) {
            if (p[i - 1] == '"' && p[i - 2] != '\\') {
                if (p[i] == '"') {
                    i++;
                    continue;
                }
                return is_separator(p[i]) ? static_cast<uint8_t>(p[i]) : CSV_DEFAULT_SEPARATOR;
            }
            if (p[i] == '\n')
                break;
        }
        return CSV_DEFAULT_SEPARATOR;
    }
    for (int i = 0; i < n && p[i] != '\n'; i++) {
        if (is_separator(p[i]))
            return static_cast<uint8_t>(p[i]);
    }
    return CSV_DEFAULT_SEPARATOR;
}

str csv_quote_field(const str& field, uint8_t separator)
{
    const char* p = str_peek(field);
    int n = string_length(field);
    bool needs_quotes = false;
    for (int i = 0; i < n && !needs_quotes; i++) {
        uint8_t b = static_cast<uint8_t>(p[i]);
        needs_quotes = b == separator || b == '"' || is_line_end(b);
    }
    if (!needs_quotes)
        return field;
    str out;
    reserve(out, n + 2);
    append_char(out, '"');
    int run = 0;
    for (int i = 0; i < n; i++) {
        if (p[i] != '"')
            continue;
        append(out, substr(field, run, i + 1 - run));
        append_char(out, '"');
        run = i + 1;
    }
    append(out, substr_from(field, run));
    append_char(out, '"');
    return out;
}

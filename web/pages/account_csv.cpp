// Account imports from CSV text.
#include "web/pages/account_forms.h"

#include <map>
#include <vector>

#include "config/accounts.h"
#include "config/web_forms.h"
#include "core/csv.h"
#include "core/format.h"
#include "core/http_session.h"
#include "runtime/log.h"
#include "store/domain_archive_hooks.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_columns.h"
#include "store/table_search.h"
#include "web/server/web_log.h"

namespace {

// Each entry of lines has as many fields as header, so the same index gives a value and its column
// name. column_value and write_line index without a further check and rely on this.
struct csv_sheet {
    std::vector<str> header;
    std::vector<std::vector<str>> lines;
};

csv_sheet read_sheet(const str& csv, bool trim_header)
{
    static const str blanks = str_from_cstr(" \t\r\n");
    csv_sheet sheet;
    // Detected once on the whole text, before reading consumes it, and then used for the header
    // and all lines alike.
    uint8_t separator = csv_detect_separator(csv);
    str text = csv;
    bool first = true;
    while (!string_is_empty(text)) {
        str record = csv_next_line(text);
        std::vector<str> fields;
        while (!string_is_empty(record))
            fields.push_back(csv_next_field(record, separator));
        if (first) {
            for (const str& f : fields)
                sheet.header.push_back(trim_header ? trim(f, blanks) : f);
            first = false;
        } else if (!fields.empty()) {
            // Fits the line to the header: with four columns, a line of three fields gets an empty
            // fourth and one of six loses two. The added empty values are written like any others,
            // so a short line clears the columns it leaves out.
            fields.resize(sheet.header.size());
            sheet.lines.push_back(fields);
        }
    }
    return sheet;
}

// The name must match exactly, and the first of two equal headers wins. A missing column looks the
// same as an empty value, so the imports skip lines of a sheet without "type" or "alias".
str column_value(const csv_sheet& sheet, const std::vector<str>& line, const char* name)
{
    for (size_t i = 0; i < sheet.header.size(); i++)
        if (equals_cstr(sheet.header[i], name))
            return line[i];
    return str();
}

// Runs of spaces count as one separator, and a text of spaces alone gives no names.
std::vector<str> names_of(const str& text)
{
    std::vector<str> out;
    int n = string_length(text);
    for (int i = 0; i < n;) {
        while (i < n && string_char_at(text, i) == ' ')
            i++;
        int start = i;
        while (i < n && string_char_at(text, i) != ' ')
            i++;
        if (i > start)
            out.push_back(substr(text, start, i - start));
    }
    return out;
}

// The users columns a line may never write: they tie the account to its
// domain and its type row.
bool is_tie_column(const str& column)
{
    return equals_cstr(column, "id") || equals_cstr(column, "domain") || equals_cstr(column, "type") ||
           equals_cstr(column, "alias");
}

void write_users_column(int account, int domain, const str& column, const str& value)
{
    str stored = value;
    // The sheet carries the plan's name but the column holds its row number. The search includes
    // the domain, because another domain may have a plan of the same name.
    if (equals_cstr(column, "dial_plan")) {
        int plan = find_row2(dial_plan, dial_plan_domain.name, str_from_int(domain), dial_plan_name.name, value);
        stored = str_from_int(plan);
    }
    set(users, account, column, stored, true, true);
    // Runs after the value is stored, so that the rebuilt index sees the new one. The hook may be
    // unset.
    if (equals_cstr(column, "sani") && domain_archive_hooks.rebuild_sani_index != nullptr)
        domain_archive_hooks.rebuild_sani_index();
}

// Every column of the line but "type" and "alias", to "users" first, else
// to the account's type row (extensions through their settings).
void write_line(const csv_sheet& sheet, const std::vector<str>& line, int account, int domain, const str& type,
                int row)
{
    // The callers check the type with is_config_table before they come here.
    table& type_table = table_by_name(type);
    bool extension = equals_cstr(type, "extensions");
    for (size_t i = 0; i < sheet.header.size(); i++) {
        const str& column = sheet.header[i];
        if (is_tie_column(column) || string_is_empty(column))
            continue;
        // A column name found in both tables goes to users only. Extensions are written through
        // the account and need no row, while other types are skipped when the account has no type
        // row. Names known to neither table are ignored.
        if (column_exists(users, column))
            write_users_column(account, domain, column, line[i]);
        else if (column_exists(type_table, column) && extension)
            set_account_setting(account, column, line[i]);
        else if (column_exists(type_table, column) && row > 0)
            set(type_table, row, column, line[i], true, true);
    }
}

void log_update(int level, int domain, const str& line)
{
    if (web_log_wanted(LOG_APP, level, domain))
        web_log(LOG_APP, level, domain, line, empty_str);
}

} // namespace

void create_account_form(const str& csv, http_session& request)
{
    int domain = to_int(session_variable(request, str_from_cstr("domain")));
    // Header names are trimmed here, while update_account_form takes them as csv_next_field
    // returns them.
    csv_sheet sheet = read_sheet(csv, true);
    for (const std::vector<str>& line : sheet.lines) {
        str type = column_value(sheet, line, "type");
        std::vector<str> aliases = names_of(column_value(sheet, line, "alias"));
        if (string_is_empty(type) || aliases.empty())
            continue;
        // Counted per line: a sheet must not carry a domain past its quota.
        if (!account_quota_allows(domain, type)) {
            str text;
            str_format3(text, "Account %s not created in domain %s: the quota of %s is reached",
                        format_arg_string(aliases[0]), format_arg_string(domain_name(domain)), format_arg_string(type));
            log_update(5, domain, text);
            continue;
        }
        // All names in the alias column become aliases of one new account. In update_account_form,
        // by contrast, each name is looked up by itself and receives the whole line.
        int account = create_user_from_request(request, aliases, type);
        if (account <= 0 || !is_config_table(type))
            continue;
        int row = create_row(table_by_name(type), true);
        if (row == 0)
            continue;
        if (equals_cstr(type, "extensions"))
            set(users, account, users_epid, make_unique_epid(), false, false);
        set(users, account, users_id, str_from_int(row), true, true);
        // Comes after users_id is set: for extensions write_line passes set_account_setting the
        // account alone, without the row.
        write_line(sheet, line, account, domain, type, row);
    }
}

// Changes existing accounts only; an unknown name is logged, not created. A request without a
// domain changes nothing, as each line is skipped when the domain is 0.
void update_account_form(const str& csv, http_session& request)
{
    int domain = to_int(session_variable(request, str_from_cstr("domain")));
    csv_sheet sheet = read_sheet(csv, false);
    for (const std::vector<str>& line : sheet.lines) {
        str type = column_value(sheet, line, "type");
        std::vector<str> aliases = names_of(column_value(sheet, line, "alias"));
        if (string_is_empty(type) || aliases.empty() || domain == 0)
            continue;
        // Problems with one name do not stop the others. Two aliases of the same account simply
        // write the same values twice.
        for (const str& name : aliases) {
            int account = find_account(domain, name);
            if (account <= 0) {
                str text;
                str_format2(text, "Account %s not found in domain %s for the update", format_arg_string(name),
                            format_arg_string(domain_name(domain)));
                log_update(5, domain, text);
                continue;
            }
            // Guards table_by_name in write_line, which must not be given a name from the sheet
            // that is no configuration table.
            if (!is_config_table(type))
                continue;
            // The line's columns go to the type row of the account's own
            // type only: another type's table at that id is another account's.
            str own = get(users, account, users_type);
            if (!equals(own, type)) {
                str text;
                str_format4(text, "Account %s in domain %s is of type %s, not %s: line skipped",
                            format_arg_string(name), format_arg_string(domain_name(domain)),
                            format_arg_string(own), format_arg_string(type));
                log_update(5, domain, text);
                continue;
            }
            // The row comes from the account itself and not from the sheet, whose "id" column
            // is_tie_column leaves out.
            write_line(sheet, line, account, domain, type, to_int(get(users, account, users_id)));
        }
    }
}

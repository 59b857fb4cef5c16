// Reading and writing "pbx.xml", and the per-installation key of setting 120.
#include "config/settings.h"

#include <sys/stat.h>
#include <algorithm>
#include <set>
#include <vector>

#include "config/settings_internal.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "formats/xml.h"
#include "formats/xml_wellformed.h"
#include "runtime/log.h"
#include "runtime/startup_options.h"
#include "store/row_cipher.h"
#include "store/row_file.h"
#include "store/schema.h"
#include "store/schema_tables.h"

str legacy_record_start;
str legacy_record_end;
str legacy_mailbox_call;
bool legacy_record_found = false;

namespace {

constexpr int RANDOM_BYTES = 16;

// Never `random`: it is the key itself.
const int encrypted_settings[] = {
    SETTING_PW_PASS, SETTING_SOAP_CDR_PASSWORD, SETTING_PRESENCE_AUTH_TOKEN,
    SETTING_GOOGLE_VOICE2TEXT_KEY, SETTING_TOKEN, SETTING_EMAIL_PASS,
    SETTING_EMAIL_PASSWORD, SETTING_CDAV_CLIENTSECRET,
};

// A table directory holding a row file: rows enciphered under an earlier
// key may exist.
bool row_files_exist()
{
    for (int i = 0; i < SCHEMA_TABLE_COUNT; i++) {
        std::vector<int> ids;
        list_row_ids(str_from_cstr(schema_catalogue[i].name), ids);
        if (!ids.empty())
            return true;
    }
    return false;
}

void generate_random_key()
{
    store_setting(SETTING_RANDOM, base64_encode(random_bytes(RANDOM_BYTES), 0));
    if (row_files_exist() && log_enabled(LOG_GENERAL, 0))
        log_add_message_global(LOG_GENERAL, 0, 0,
                               str_from_cstr("Settings: no key in the settings file, a new one "
                                             "was made; encrypted values stored earlier are "
                                             "unreadable"),
                               empty_str);
}

void log_settings_error(const str& line)
{
    if (log_enabled(LOG_GENERAL, 0))
        log_add_message_global(LOG_GENERAL, 0, 0, line, empty_str);
}

// Edit distance (insertions, deletions, substitutions) between a and b,
// given up once it passes limit: limit + 1 then.
int edit_distance(const str& a, const str& b, int limit)
{
    int n = string_length(a), m = string_length(b);
    if (n - m > limit || m - n > limit)
        return limit + 1;
    std::vector<int> row(static_cast<size_t>(m) + 1);
    for (int j = 0; j <= m; j++)
        row[static_cast<size_t>(j)] = j;
    for (int i = 1; i <= n; i++) {
        int diagonal = row[0];
        row[0] = i;
        int best = row[0];
        for (int j = 1; j <= m; j++) {
            int above = row[static_cast<size_t>(j)];
            int cost = string_char_at(a, i - 1) == string_char_at(b, j - 1) ? 0 : 1;
            int value = std::min({ above + 1, row[static_cast<size_t>(j) - 1] + 1, diagonal + cost });
            row[static_cast<size_t>(j)] = value;
            diagonal = above;
            best = std::min(best, value);
        }
        if (best > limit)
            return limit + 1;
    }
    return row[static_cast<size_t>(m)];
}

// A misspelt element would otherwise be dropped without a word and its
// default used; the nearest known name (within two edits) is the likely
// intent. Once per name and start.
void log_unknown_setting(const str& name, std::set<str>& logged)
{
    // Level 0: the settings are read before the file's own log levels apply.
    if (!logged.insert(name).second || !log_enabled(LOG_GENERAL, 0))
        return;
    str nearest;
    int best = 3;
    for (int i = 0; i < SETTING_COUNT; i++) {
        if (setting_names[i] == nullptr)
            continue;
        str known = str_from_cstr(setting_names[i]);
        int d = edit_distance(name, known, 2);
        if (d < best) {
            best = d;
            nearest = known;
        }
    }
    str line;
    if (string_is_empty(nearest))
        str_format1(line, "Settings: unknown setting %s, ignored", format_arg_string(name));
    else
        str_format2(line, "Settings: unknown setting %s, ignored (did you mean %s?)",
                    format_arg_string(name), format_arg_string(nearest));
    log_add_message_global(LOG_GENERAL, 0, 0, line, empty_str);
}

// Refuses a file the lenient reader would read only in part: a missing
// ">" or end tag drops the settings behind it, and the start would go on
// with defaults (ports on every interface, a new key).
bool settings_text_is_whole(const str& text)
{
    xml_check_error err;
    bool whole = xml_check_document(text, err);
    if (whole && !equals_cstr(xml_root_name(text), "pbx-config")) {
        whole = false;
        err.line = 1;
        err.column = 1;
        err.reason = "the root element is not pbx-config";
    }
    if (whole)
        return true;
    str line;
    str_format4(line, "Settings: %s line %d column %d: %s; the file is left as it is, not starting",
                format_arg_string(settings_file), format_arg_int(err.line), format_arg_int(err.column),
                format_arg_cstr(err.reason));
    log_settings_error(line);
    return false;
}

bool all_digits(const str& s)
{
    if (string_is_empty(s))
        return false;
    for (int i = 0; i < string_length(s); i++) {
        int c = string_char_at(s, i);
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool is_port_setting(const str& name)
{
    int n = string_length(name);
    return n > 8 && equals_cstr(str_left(name, 3), "ip_") && equals_cstr(substr_from(name, n - 5), "_port");
}

// A port number alone, or anything ending in ":<port>" ("[::1]:5060").
bool is_port_item(const str& item)
{
    int colon = find_last(item, str_from_cstr(":"));
    int close = find_last(item, str_from_cstr("]"));
    str port = colon > close ? substr_from(item, colon + 1) : item;
    if (colon <= close && close >= 0)
        return false;
    return all_digits(port) && string_length(port) <= 5 && to_int(port) >= 1 && to_int(port) <= 65535;
}

bool is_port_list(const str& value)
{
    str rest = trim(value, blank_chars);
    while (!string_is_empty(rest)) {
        int i = 0;
        while (i < string_length(rest) && string_char_at(rest, i) != ' ' && string_char_at(rest, i) != '\t' &&
               string_char_at(rest, i) != '\n' && string_char_at(rest, i) != '\r')
            i++;
        if (!is_port_item(str_left(rest, i)))
            return false;
        rest = trim(substr_from(rest, i), blank_chars);
    }
    return true;
}

// Settings that hold a count, a duration or a level and nothing else. Not
// every setting with a numeric default: some take words too ("off" for
// nat_tcp2).
const int number_settings[] = {
    SETTING_MAX_UDP_INVITE,    SETTING_MIN_EXPIRES,       SETTING_MAX_EXPIRES,
    SETTING_SUB_EXPIRES,       SETTING_MAX_REGS,          SETTING_HTTP_THREADS,
    SETTING_MAX_TCP_KEEP,      SETTING_MAX_TCP_LENGTH,    SETTING_BLACKLIST_EXPIRES,
    SETTING_BLACKLIST_ATTEMPTS, SETTING_BLACKLIST_PERIOD, SETTING_BLACKLIST_CONTHRES,
    SETTING_BLACKLIST_CONTDUR, SETTING_PORT_BEGIN,        SETTING_PORT_END,
    SETTING_MAX_RING_DURATION, SETTING_MAX_CALL_DURATION, SETTING_SESSION_TIMEOUT,
    SETTING_WEB_TIMEOUT,       SETTING_LOG_LENGTH,        SETTING_LOG_KEEP,
};

bool is_number_setting(int index, const str& name)
{
    for (int n : number_settings)
        if (n == index)
            return true;
    return string_length(name) > 10 && equals_cstr(str_left(name, 10), "log_event_");
}

// A number setting's value that is no number keeps the default; an empty
// one stays empty, as the forms save it.
bool setting_value_parses(int index, const str& name, const str& value)
{
    str trimmed = trim(value, blank_chars);
    if (string_is_empty(trimmed))
        return true;
    if (is_port_setting(name))
        return is_port_list(trimmed);
    if (is_number_setting(index, name))
        return all_digits(trimmed);
    return true;
}

void log_bad_value(const str& name, const str& value, bool port)
{
    str line;
    if (port)
        str_format2(line, "Settings: %s \"%s\" holds an item that is no port; that item is not opened",
                    format_arg_string(name), format_arg_string(value));
    else
        str_format3(line, "Settings: %s \"%s\" is no number; keeping the default %s",
                    format_arg_string(name), format_arg_string(value),
                    format_arg_string(setting_value_by_index(setting_index_by_name(name))));
    log_settings_error(line);
}

} // namespace

bool is_encrypted_setting(int index)
{
    for (int i : encrypted_settings)
        if (i == index)
            return true;
    return false;
}

bool init_setting_defaults()
{
    // An empty file is there too: only no file at all is a first start.
    str path = settings_file;
    append(path, nul_byte_str);
    struct stat st;
    bool present = stat(c_str(path), &st) == 0;
    str text = present ? read_file(settings_file, true) : str();
    if (present && !settings_text_is_whole(text))
        return false;
    if (!present && row_files_exist()) {
        str line;
        str_format1(line, "Settings: %s is missing but the working directory holds tables; "
                          "restore it (its key reads their secrets), not starting",
                    format_arg_string(settings_file));
        log_settings_error(line);
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(settings_mutex);
        setting_values_reset(setting_values());
    }
    str_clear(legacy_record_start);
    str_clear(legacy_record_end);
    str_clear(legacy_mailbox_call);
    legacy_record_found = false;

    // Enciphered values wait until the file's key is known.
    std::vector<int> enciphered;
    std::vector<str> ciphertexts;
    bool secret_in_clear = false;
    std::set<str> unknown_logged;
    xml_node root;
    if (!string_is_empty(text))
        xml_parse(root, text, XML_DOCUMENT);
    if (equals_cstr(root.name, "pbx-config")) {
        str rest = root.text;
        while (!string_is_empty(rest)) {
            str item = xml_next_token(rest);
            xml_node child;
            xml_parse(child, item, XML_DOCUMENT);
            if (string_is_empty(child.name))
                continue;
            str value = xml_text_unescaped(child);
            if (equals_cstr(child.name, "record_start")) {
                legacy_record_start = value;
                legacy_record_found = true;
                continue;
            }
            if (equals_cstr(child.name, "record_end")) {
                legacy_record_end = value;
                legacy_record_found = true;
                continue;
            }
            if (equals_cstr(child.name, "mailbox_call")) {
                legacy_mailbox_call = value;
                continue;
            }
            int index = setting_index_by_name(child.name);
            if (index >= SETTING_COUNT) {
                log_unknown_setting(child.name, unknown_logged);
                continue;
            }
            if (index != SETTING_RANDOM &&
                equals_cstr(xml_attribute(child, str_from_cstr("encrypted")), "true")) {
                enciphered.push_back(index);
                ciphertexts.push_back(base64_decode(value));
                continue;
            }
            if (is_encrypted_setting(index) && !string_is_empty(value))
                secret_in_clear = true;
            if (!setting_value_parses(index, child.name, value)) {
                bool port = is_port_setting(child.name);
                log_bad_value(child.name, value, port);
                if (!port)
                    continue;
            }
            store_setting(index, value);
        }
    }
    // Under the key the file was written with, also an empty one, so that
    // a file that lacked `random` keeps its settings.
    for (size_t i = 0; i < enciphered.size(); i++)
        store_setting(enciphered[i], decrypt_value(ciphertexts[i]));
    bool generated = string_is_empty(setting_value_by_index(SETTING_RANDOM));
    if (generated)
        generate_random_key();
    if (generated || secret_in_clear)
        save_settings_file();
    return true;
}

str settings_file_text()
{
    str out = str_from_cstr("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<pbx-config>\n");
    for (int i = 0; i < SETTING_COUNT; i++) {
        str name = setting_name_by_index(i);
        if (string_is_empty(name))
            continue;
        str value = setting_value_by_index(i);
        append_cstr(out, "  <");
        append(out, name);
        if (is_encrypted_setting(i) && !string_is_empty(value)) {
            append_cstr(out, " encrypted=\"true\">");
            append(out, base64_encode(encrypt_value(value), 0));
        } else {
            append_cstr(out, ">");
            append(out, xml_escape(value));
        }
        append_cstr(out, "</");
        append(out, name);
        append_cstr(out, ">\n");
    }
    append_cstr(out, "</pbx-config>\n");
    return out;
}

bool save_settings_file()
{
    if (store_is_standby())
        return true;
    // A setting may record what the rows already hold (the version the
    // upgrades reached): those rows reach the disk first.
    flush_row_batch();
    return write_file_synced(settings_file_text(), settings_file, FILE_SYNC_DIRECTORY);
}

// Reading and writing "pbx.xml", and the per-installation key of setting 120.
#include "config/settings.h"

#include <vector>

#include "config/settings_internal.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "formats/xml.h"
#include "runtime/log.h"
#include "runtime/startup.h"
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
    SETTING_EMAIL_PASSWORD,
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

} // namespace

bool is_encrypted_setting(int index)
{
    for (int i : encrypted_settings)
        if (i == index)
            return true;
    return false;
}

void init_setting_defaults()
{
    str text = read_file(settings_file, true);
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
            if (index >= SETTING_COUNT)
                continue;
            if (index != SETTING_RANDOM &&
                equals_cstr(xml_attribute(child, str_from_cstr("encrypted")), "true")) {
                enciphered.push_back(index);
                ciphertexts.push_back(base64_decode(value));
                continue;
            }
            if (is_encrypted_setting(index) && !string_is_empty(value))
                secret_in_clear = true;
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
    return write_file_synced(settings_file_text(), settings_file, FILE_SYNC_DIRECTORY);
}

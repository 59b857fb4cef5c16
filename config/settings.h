// The control side's system settings: one value per number of
// core/setting_names.h, held in memory behind one mutex, and the settings
// file "pbx.xml" (config/settings_file.cpp). Numbers out of range read as
// empty and are never written.
//
// The settings file: root "pbx-config", one element per named setting in
// number order, every named setting written (defaults included). Secret
// settings (is_encrypted_setting) are stored as <name encrypted="true">
// Base64 of IV and ciphertext</name>, the form of row files
// (store/row_cipher.h); reading takes both forms. Setting 120 `random` keys
// those ciphers: it is made from the system's random source whenever it is
// empty after reading, and the file is saved at once, before anything is
// enciphered under the new key.
#pragma once

struct str;

// The current value (a copy), empty for a number out of range or a free slot
// that was never written.
str ctrl_read_registry(int index);
// Stores a value that differs from the stored one and applies its side
// effects (logging 0, 1, 9-31, 313; calls persisted 315/316; routes 91; DNS
// servers 397; tunnel 398; lock tracing 370); with save, "pbx.xml" is
// written; then the server side's copy hears of it (config/settings_hooks.h).
// Asserts ctrl_run_mutex.
void ctrl_write_registry(int index, const str& value, bool save);
// A value given on the command line: stored without side effects; a change
// goes on to the server side's copy.
void ctrl_write_setting(int index, const str& value);
// Every setting back to its default (config/setting_defaults.cpp), then the
// elements of the settings file over them; unknown elements are skipped. A
// value that does not parse for its setting (a count, duration or log
// level that is no number, a port list with an item that is no port) is
// logged with its
// name; a number keeps its default, a port list stays as written (the
// listeners skip the bad item). Makes `random` when it is empty (logging
// at level 0 when row files exist already: their secrets are unreadable
// under the new key) and saves then, or when a secret was read in clear.
// False, with one level-0 line naming the file, line and column, when the
// file is not one well-formed document with the root "pbx-config", or is
// missing while the working directory holds tables: then nothing is saved,
// and the caller must not go on with a fresh key (the old one would be
// lost for good).
bool init_setting_defaults();
// Writes "pbx.xml" afresh (file and directory synced); nothing on a
// failover standby. False when the write failed (the file layer logs it).
bool save_settings_file();
// The text save_settings_file writes.
str settings_file_text();
// The settings stored encrypted: passwords, secrets, keys and tokens.
bool is_encrypted_setting(int index);
// "" for a number outside 0..409 or a free slot.
str setting_name_by_index(int index);
// The stored text, with no special case.
str setting_value_by_index(int index);
// Fills the server side's copy: every named setting by name in number
// order, then the marker "finished" = "true" (config/settings_hooks.h).
void post_all_settings();

// The obsolete elements that have no setting number, kept from the last
// read for the sanity check; empty and false when the file held none.
extern str legacy_record_start;
extern str legacy_record_end;
extern str legacy_mailbox_call;
extern bool legacy_record_found;

// The control side's system settings: one value per number of
// core/setting_names.h, held in memory behind one mutex. Numbers out of range
// read as empty and are never written.
#pragma once

struct str;

// The current value (a copy), empty for a number out of range or a free slot
// that was never written.
str ctrl_read_registry(int index);
// Stores the value; a changed value of a named setting goes on to the
// server side's copy. Nothing is saved (save is accepted for the callers
// that will want it).
void ctrl_write_registry(int index, const str& value, bool save);
// A value given on the command line, stored without side effects.
void ctrl_write_setting(int index, const str& value);
// Every setting back to its default (config/setting_defaults.cpp), then the
// elements of the settings file over them (config/settings_file.cpp).
void init_setting_defaults();
// Fills the server side's copy: every named setting by name in number
// order, then the marker "finished" = "true" (config/settings_hooks.h).
void post_all_settings();

#pragma once

// The settings subsystem's entries in the hook records below it: the core's
// setting_reader and setting_writer (core/setting_reader.h). Start-up calls
// it before anything reads a setting.
void config_install();

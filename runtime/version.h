// Constants of the build, generated at configure time (version.cpp in the
// build folder).
#pragma once

extern const char telsrvd_version[];
extern const char telsrvd_system_tag[];
extern const char telsrvd_build_date[];

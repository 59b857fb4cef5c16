// Button profiles of earlier releases, read once per process from their
// row files "buttons/%d.xml" (one key each) and "button_lists/%d.xml" (one
// profile each) of the working directory, for the migration of devices
// that have no buttons yet. Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <map>
#include <utility>
#include <vector>
#include "calls/presence/pickup_state.h"
#include "core/str.h"

// Profile id -> its keys in directory order (identity and mode empty).
extern std::map<int32_t, std::vector<button>> legacy_button_profiles;
// (owner account id, domain id) -> profile id.
extern std::map<std::pair<int32_t, int32_t>, int32_t> legacy_list_by_owner;
// Domain id -> profile name -> profile id.
extern std::map<int32_t, std::map<str, int32_t>> legacy_list_by_name;

// Reads both directories on the first call; later calls do nothing, also
// after a failed or partial first read. Missing directories give nothing.
void load_legacy_button_tables();

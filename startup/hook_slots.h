// Every slot of every hook record, as start-up sees it once all folders are
// installed. A lower folder's upward call goes through a slot; an empty one
// silently drops the call, so start-up names each one it finds.
#pragma once
#include <vector>

struct hook_slot {
    const char* name;  // "record.slot"
    bool filled;
};

// The list is made from the headers by scripts/hook-slots.py.
void list_hook_slots(std::vector<hook_slot>& out);

// Logs "Hook slot <record.slot> is empty" for each empty slot (always
// shown), then "Hook slots: <n> filled, <m> empty"; returns m.
int report_empty_hook_slots();

// The server side keeps its own copy of every trunk. The loader builds a
// trunk's definition from its row and hands it up to the command sender
// that control-side messaging installs here (calls_install); without it
// nothing is sent. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

// The values of the trunk definition, in the order of the command.
constexpr int TRUNK_SETUP_VALUES = 45;

struct trunk_loader_hook_record {
    void (*post_setup_trunk)(const str* values, int count) = nullptr;
    void (*post_delete_trunk)(const str& trunk_id) = nullptr;
    // script/: the row is gone, so its trunk script state goes too.
    void (*trunk_removed)(int trunk) = nullptr;
};
extern trunk_loader_hook_record trunk_loader_hooks;

// The 45 values of one trunk: optional ones empty when their column is;
// the area code from the trunk, or from the domain when the trunk has no
// country code, one leading "0" removed; the country code from the trunk,
// else the domain; the domain's alias names in row order; the numbers
// routed here: the domain's user aliases bound to this trunk and every
// alias of the domain that begins with "+", sorted, without duplicates.
void trunk_setup_values(int trunk, str (&values)[TRUNK_SETUP_VALUES]);

// Sends one trunk's definition (nothing for a missing row).
void load_trunk(int trunk);
// Every trunk of the domain again (after changes to its users or
// address book).
void load_domain_trunks(int domain);
// At start: every trunk, and the "trunks" change hook, which sends a
// changed trunk again or, when the row has no name left, its removal.
void init_trunks();

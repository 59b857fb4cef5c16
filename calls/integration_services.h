// What the external integrations (integrations/: the hotel link) ask of
// the folders beside them. Each entry is put in by its owner's
// <folder>_install(); an entry left null does what its comment says.
// Control side, under ctrl_run_mutex.
#pragma once

struct integration_services {
    // --- features/ ---
    // Re-evaluates the account's message-waiting state from its messages
    // and notifies its phones when it changed. Null: no lamp changes.
    void (*update_mwi_state)(int account) = nullptr;
};
extern integration_services integration_hooks;

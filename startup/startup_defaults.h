// What start-up keeps besides the start itself: the in-process restart and
// the phone buttons and music on hold that a fresh system starts with. It
// reaches call control and provisioning, so it is part of start-up.
#pragma once

// --- restart inside the running process (after a configuration restore) ---
void system_restart();

// --- phone buttons and music on hold at start ---
void load_buttons();
// Three rows playing "moh.wav" when the "mohs" table is empty.
void install_default_moh();

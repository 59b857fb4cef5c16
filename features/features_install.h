#pragma once

// The feature services' entries in call control's registry and in the
// hook records of calls/ (the attendant, the address book, do-not-disturb).
// Start-up calls it.
void features_install();

#pragma once

// The feature services' entries in call control's registry and in the
// hook records of lower folders (the attendant, the address book,
// do-not-disturb, the tunnel client's text variables). Start-up calls it.
void features_install();

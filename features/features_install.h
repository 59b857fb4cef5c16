#pragma once

// The feature services' entries in call control's registry and in the
// hook records of lower folders (the attendant, the address book,
// do-not-disturb, the tunnel client's text variables). Start-up calls it
// after calls_install(): it registers the attendant's record and fills the
// hooks calls/ asks of the features (make_attendant_call, admission's
// address-book search, do-not-disturb, presence's service-flag state).
void features_install();

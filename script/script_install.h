#pragma once

// The script host's entries in the lower layers' hook records (the REST
// script runner). Start-up calls it.
void script_install();

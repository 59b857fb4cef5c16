// Stand-ins for phone provisioning until it is built; each keeps its
// callers working with the least behaviour.
#include "provisioning/pending.h"
#include "core/str.h"

// --- buttons: no model defaults or profiles yet ---
void set_model_button_defaults(int, int, const str&) {}
int count_private_line_buttons(int, const str&) { return 0; }

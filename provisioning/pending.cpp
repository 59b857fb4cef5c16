// Stand-ins for phone provisioning until it is built; each keeps its
// callers working with the least behaviour.
#include "provisioning/pending.h"
#include "core/str.h"

// --- buttons: no model defaults or profiles yet ---
void set_model_button_defaults(int, int, const str&) {}
void count_line_keys(int, const str&, int& count) { count = 0; }
bool render_button_variable(const str&, int, const str&, const str&, const str&, const str&, str&,
                            std::map<int, int>&)
{
    return false;
}

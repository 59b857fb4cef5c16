// Stand-ins for core services that are not built yet; each keeps its
// callers working with the least behaviour.
#include "core/file_layer.h"

str admin_dir;
str user_dir;
str pnp_dir;
str js_dir;
str email_dir;

void set_admin_dir(const str& path) { admin_dir = path; }
void set_user_dir(const str& path) { user_dir = path; }
void set_pnp_dir(const str& path) { pnp_dir = path; }
void set_js_dir(const str& path) { js_dir = path; }
void set_email_dir(const str& path) { email_dir = path; }

// Where the web pages, provisioning templates, scripts and e-mail templates
// live on disk: five directories, relative to the working directory unless
// absolute. They are set during start-up, before any thread runs.
#pragma once
#include "core/str.h"

extern str admin_dir; // administrator web files
extern str user_dir;  // user web files
extern str pnp_dir;   // provisioning (PnP) files
extern str js_dir;    // script files
extern str email_dir; // e-mail templates

void set_admin_dir(const str& path);
void set_user_dir(const str& path);
void set_pnp_dir(const str& path);
void set_js_dir(const str& path);
void set_email_dir(const str& path);

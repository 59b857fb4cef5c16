// Provisioning services that are still stand-ins (provisioning/pending.cpp)
// and that start-up and provisioning_install() call.
#pragma once
#include "core/str.h"

// The model list (stand-in until its own loader is built): the system list
// named by setting pnp_description and each domain's own copy, read at
// start-up; a changed list is read again by reload_pnp_models.
void load_pnp_model_lists();
void reload_pnp_models(int domain, const str& text);
// Whether path names a file of the model list of host's domain (else the
// system's) for the user agent; file gets the path's matching tail.
bool pnp_http_request(const str& host, const str& path, const str& user_agent, str& file);

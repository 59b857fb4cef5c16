// The plug-and-play model list: the XML file (root "plug-and-play", named
// by the setting pnp_description, default "pnp.xml") that declares the
// provisioning files, their name patterns, vendors, encodings and
// protocols, the administrators' provisioning parameters, the user-agent
// prefixes of phones that fetch TFTP-folder files over HTTP and the
// patterns of phones that want message-waiting NOTIFYs. A domain's own
// copy replaces the system list for that domain; lists may include
// further files ("include", a safe file name of the same domain, each
// name at most once per reload).
//
// The containers are in pnp_records.h. A full reload of a domain replaces
// its file declarations (and, for the system list, the parameter
// declarations); the user-agent prefixes are kept per list and the shared
// set is rebuilt from every loaded list, so one domain's reload never
// drops another list's prefixes. The MWI patterns and include names
// accumulate. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct resultset;

// Loads one list text for the domain; a root other than "plug-and-play"
// changes nothing. clear: a full reload (false for an included file).
// stale_rows: the pnp_parms rows of the domain that no declaration has
// claimed yet, shared by a reload and its includes; a full reload deletes
// what is left in it at the end.
void pnp_load_models(int domain, const str& text, bool clear, resultset& stale_rows);
// A full reload of the domain's list with a fresh stale-row set.
void reload_pnp_models(int domain, const str& text);
// True for the name of the model list (setting pnp_description) and every
// file a list included: a change to it needs reload_pnp_models.
bool is_pnp_template_file(const str& name);
// Start-up, after the database load: the system list, then each domain's
// own copy.
void load_pnp_model_lists();

// Which declared provisioning file a requested path names, and the filter
// in front of the template engine for the HTTP file server. Control side,
// under ctrl_run_mutex; every failure is false or the empty text, the file
// servers decide what the phone receives.
#pragma once
#include <vector>
#include "core/str.h"
#include "provisioning/pnp_records.h"

// The TFTP error texts; only the first is sent (a read the server cannot
// serve).
extern const str tftp_file_not_found;    // "File Not Found"
extern const str tftp_write_not_allowed; // "Write Not Allowed"
extern const str tftp_user_unknown;      // "User Does Not Exist"

// For the HTTP router: the domain of host decides, else (logged
// "Provisioning without domain context") the system list. file gets the
// path's matching tail.
bool pnp_http_request(const str& host, const str& path, const str& user_agent, str& file);
// The domain's own declarations only (no fall-back): the first, by file
// name and then load order, one of whose patterns matches the path's tail
// of as many segments and whose user-agent expression (if any) matches.
// The tails tried are logged (PROV 9) when none does.
bool pnp_match_file(int domain, const str& path, const str& user_agent, str& file);
// The template through pnp_expand_template when file_name is declared for
// the domain (else the system list); the empty text when it is not. Logs
// "Filter configuration file %s" with the request parameters (PROV 9),
// credentials starred.
str pnp_filter_file(int domain, const str& text, const str& file_name, const str& encoding,
                    const std::vector<int>& accounts, pnp_request_parameters& parameters, int loop_index,
                    pnp_secret_ranges& secrets);

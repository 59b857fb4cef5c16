// Provisioning file delivery: the body sent for a matched request (a
// stored file as it is, a rendered template, an image, or a tar archive
// holding an image), uploads recorded, masked disk copies under
// "generated/<domain>/<account>/" when "tftp_log" is "true", and the
// history records. Copies and history never hold a secret the template
// engine recorded, an Authorization or Cookie value, or the URI password
// parameter. Control side, under ctrl_run_mutex.
#pragma once
#include <vector>
#include "core/str.h"
#include "provisioning/pnp_records.h"

// Reads "user-agent", "filename", "ip", "header", "http", "https", "body";
// may set "content-type". Empty when there is nothing to send. accounts may
// gain the account (anonymous images) or, when empty, the device's
// accounts a template's require-credentials accepted.
str pnp_load_file(int domain, int account, std::vector<int>& accounts, const str& template_name,
                  pnp_request_parameters& parameters);
// A tar archive of one member (the template name) holding the entry's
// image of the account, else the domain, else the system; modification time
// 1261440000. Empty without an image.
str pnp_image_tar(int domain, int account, const str& template_name, const pnp_file_entry& entry,
                  pnp_request_parameters& parameters);
// Each range (ascending) overwritten by "*", the length kept.
str pnp_mask_secrets(const str& text, const pnp_secret_ranges& secrets);
// The header text with every Authorization and Cookie value, and each
// occurrence of secret, replaced by "*" of its length.
str pnp_mask_header(const str& header, const str& secret);
// Restarts the record numbering at 1 (tests).
void pnp_reset_record_counter();

// The credential keywords of the provisioning template language (password,
// sip-pass, web-pass, ldap-pass, pin, webhash, mac-hash, admin-user,
// admin-pass, admin-pin, password-start/-end, require-credentials,
// certificate, image, filehash) and the
// device check behind require-credentials. Control side, under
// ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct pnp_keyword_table;
extern const pnp_keyword_table pnp_credential_keywords;

// Whether a request for the device with this MAC (either case) may be
// served without an account: 1 for Basic credentials of the MAC and the
// device password (compared in constant time; an empty stored password
// never matches, a password holding ':' is cut there), 2 while plug and
// play is open for one of its extensions, 0 otherwise. device becomes the
// macs row, 0 when the MAC has none.
int pnp_device_credentials_accepted(const str& mac, const str& authorization, int& device);

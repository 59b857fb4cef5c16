// The public root certificate authorities the system trusts by default,
// taken from the system's CA bundle at start rather than compiled in, so
// they follow the distribution's updates.
#pragma once
#include <vector>
#include "core/str.h"

// Debian's ca-certificates bundle.
extern const char builtin_ca_bundle_path[];

// The certificates of a PEM bundle in file order, each one whole
// "-----BEGIN CERTIFICATE-----" ... "-----END CERTIFICATE-----" block with
// CR LF line ends (the form the certificate table keeps). Text outside the
// blocks, other block types and a block without its end are skipped.
void builtin_ca_split(const str& bundle, std::vector<str>& out);

// builtin_ca_split of the file; nothing when it cannot be read.
void builtin_ca_read(const str& path, std::vector<str>& out);

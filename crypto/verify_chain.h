// Certificate chain verification: whether a peer's chain of DER
// certificates leads, inside its validity periods and signature by
// signature, to a certificate held in a trusting section of the store; and
// the chain root that phones must trust for a domain. Control side
// (ctrl_run_mutex): the store is read without a lock of its own.
#pragma once
#include <vector>
#include "core/str.h"
struct ms_time;

// 0 when the certificate at index leads to a trusted one of section
// ("server" or "client"), -1 otherwise. Callers start with index 0 and
// depth 0. A built-in intermediate the peer left out is appended to chain.
// Issuers taken from the chain or the intermediates must be CAs
// (basicConstraints cA, keyCertSign, pathLenConstraint); an unknown
// critical extension fails the chain. md5WithRSAEncryption is refused.
int verify_certificate(const str& section, const ms_time& now, std::vector<str>& chain, int index,
                       int depth);
// Whether the certificate's signature verifies with its own key; dates and
// CA flags are not looked at.
bool verify_self_signature(const str& der);
// The name text of the CA at the top of the chain; root_der becomes the
// store's "server" certificate of that CA when there is one, else the
// chain's topmost certificate.
str certificate_chain_root(const std::vector<str>& chain, str& root_der);
str find_chain_root(const std::vector<str>& chain, int index, int depth, str& root_der);

// The certificate store: the certificates the system presents (one per
// domain name, and the defaults) and the ones it trusts as issuers, keyed
// by section and name. No lock of its own: after start-up every caller runs
// on the control side under ctrl_run_mutex. Records go out as copies, which
// share their text blocks with the stored entry.
#pragma once
#include "core/str.h"

struct certificate;

// The defaults are made per installation (scripts/make-certs.sh), never
// compiled in. Paths are relative to the working directory; tests point
// them elsewhere before init_certificate_store.
extern const char* default_certificate_path;    // "tls/default.pem": the "default" leaf
extern const char* default_key_path;            // "tls/default.key"
extern const char* default_chain_path;          // "tls/root-ca.pem": appended to a lone leaf
extern const char* default_ec_certificate_path; // "tls/default-ec.pem": the DTLS certificate
extern const char* default_ec_key_path;         // "tls/default-ec.key"
// The folder of CA files (".cer") read by load_certificates: "certs".
extern const char* ca_folder_path;

// "default" for the section "default", whatever the name; otherwise the
// section, a blank and the name with A to Z lower-cased. The section keeps
// its case.
str certificate_key(const str& section, const str& name);

// Once at start-up, before the table "certificates" is copied in: reads
// the default RSA pair (stored as "default") and the EC pair (stored as
// "default_dsa"), replacing what those two entries held. A missing or
// unreadable pair is logged (TLS) and left out; the store then has no such
// entry.
void init_certificate_store();
// The start-up sequence's name for init_certificate_store.
void load_default_certificates();
// Once at start-up: maps the issuer common name of the last certificate of
// every ".cer" file in the CA folder to that issuer's DER name. A missing
// folder or file adds nothing; DER errors are logged (WEBSERVER, 4).
void load_certificates();

// The store key found for the name: the exact key, else "*." and the name
// less its first label, less its first two labels, ... while at least two
// labels remain. Empty when none exists.
str find_certificate_entry(const str& section, const str& name);
bool certificate_exists(const str& section, const str& name);
// With want_ec the built-in EC record whatever the section and name (DTLS).
// Otherwise the entry found for the name; failing that, for the section
// "domain" only, the "default" entry. An empty record when there is none.
certificate certificate_for_domain(const str& section, const str& name, bool want_ec);
// Reads the PEM texts (no chain check whatever the section) and stores the
// record under certificate_key, replacing any entry. An empty record, and
// the store unchanged, when the texts give no certificate with a public
// key, or the key text has no key or one that does not match.
certificate add_certificate(const str& section, const str& name, const str& cert_text,
                            const str& key_text);
// Removes the entry; a missing one is no error. Removing "default" puts
// the built-in default back at once (when this installation has one).
void delete_certificate(const str& section, const str& name);
// True when the "default" entry has the built-in default's issuer and
// subject; false when there is no "default" entry.
bool default_certificate_in_use();
// Number of entries (the defaults included).
int certificate_store_size();

// The DER of a known intermediate CA certificate by its lower-cased name
// text, empty when unknown. No public intermediate is built in.
str find_intermediate_certificate(const str& name);
// The issuer DER name noted for a CA common name by load_certificates;
// empty when none.
str ca_name_issuer(const str& common_name);

// Copies of one public-key field of a record.
str certificate_rsa_modulus(const certificate& c);
str certificate_rsa_exponent(const certificate& c);
str certificate_ec_point(const certificate& c);
str certificate_curve(const certificate& c);

// One DER element off the front of input: false, with a log line
// (WEBSERVER, 4) and input emptied, when it is cut short. Does not check
// the tag or the minimal length form.
bool der_read_bounded(str& input, int& tag, str& content);
// Tag, length (one byte below 128, else 0x82 and two bytes up to 65535,
// else 0x83 and three bytes, 0x84 and four past 2^24) and content.
str der_encode_wide(int tag, const str& content);

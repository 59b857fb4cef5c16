// The certificate authorities the system trusts by default: the table
// "certificates" filled from the system's CA bundle and this installation's
// own root CA, then loaded into the certificate store.
#pragma once
#include <vector>
#include "core/str.h"

struct certificate;

// Where the system's own root CA is kept: made once per installation (the
// install script makes it with the openssl tool), never compiled in.
extern const char system_root_ca_path[];
// The subject of the system's own root CA.
extern const char system_root_ca_subject[];

// What loading the authorities needs of the crypto library; the defaults
// are the library's own functions, tests install their own.
struct builtin_ca_crypto {
    // Reads PEM texts into a certificate record; false when unreadable.
    bool (*read_pem)(certificate& out, const str& section, const str& cert, const str& key);
    // The name text (common and unit names joined by "#") of a DER name.
    str (*name_text)(const str& der_name);
    void (*add_certificate)(const str& section, const str& name, const str& cert, const str& key);
    // The authorities a TLS server names when it asks for a client
    // certificate.
    void (*set_client_ca_names)(const std::vector<str>& names);
    // The public root CAs, in list order.
    void (*public_roots)(std::vector<str>& out);
    // The system's own root CA as PEM; empty when there is none.
    str (*system_root_ca)();
};
// nullptr restores the defaults.
void builtin_ca_set_crypto(const builtin_ca_crypto* crypto);

// Loads the "certificates" table into the certificate store; fills the
// table with the built-in set first when it holds none or force is set.
// Writes the key-log file's header line.
void load_builtin_ca_certs(bool force);
// Adds the system's root CA when no row has its subject.
void load_root_ca_cert();
// A "server" row for a PEM certificate whose subject is not yet in the
// table; nothing when the subject cannot be read.
void add_pem_ca_if_new(const str& pem);
void add_builtin_ca_list();
// The issuer's DER name.
str cert_info_name(const certificate& c);


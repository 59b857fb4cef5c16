// Default certificate authorities at start.
#include "crypto/ca_defaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/certificate.h"
#include "core/files.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "core/store_hooks.h"
#include "crypto/builtin_ca.h"
#include "crypto/cert_store.h"
#include "crypto/pem.h"
#include "crypto/tls_handshake.h"
#include "crypto/x509.h"

namespace {

str column(const char* name)
{
    return str_from_cstr(name);
}

table* store_table(const char* name)
{
    return store_hooks.find_table(str_from_cstr(name));
}

} // namespace

const char system_root_ca_path[] = "tls/root-ca.pem";
const char system_root_ca_subject[] = "Orvik Root CA";

static void system_public_roots(std::vector<str>& out)
{
    builtin_ca_read(str_from_cstr(builtin_ca_bundle_path), out);
}

static str system_root_ca_file()
{
    return read_file(str_from_cstr(system_root_ca_path), true);
}

static void add_certificate_default(const str& section, const str& name, const str& cert, const str& key)
{
    add_certificate(section, name, cert, key);
}

static const builtin_ca_crypto default_crypto = {
    read_pem_key_and_cert, x509_name_text, add_certificate_default, set_client_ca_names,
    system_public_roots, system_root_ca_file,
};
static const builtin_ca_crypto* crypto = &default_crypto;

void builtin_ca_set_crypto(const builtin_ca_crypto* c)
{
    crypto = c != nullptr ? c : &default_crypto;
}

str cert_info_name(const certificate& c)
{
    return str_copy(c.issuer);
}

// The subject name text of a PEM certificate; empty when unreadable.
static str pem_subject(const str& pem)
{
    certificate c;
    if (!crypto->read_pem(c, str_from_cstr("default"), pem, empty_str))
        return str();
    return crypto->name_text(c.subject);
}

static bool subject_in_table(const str& subject)
{
    static const str subject_column = column("subject");
    return store_hooks.find_row(store_table("certificates"), subject_column, subject) != 0;
}

static void add_ca_row(const str& subject, const str& pem, const char* type)
{
    table* certificates = store_table("certificates");
    // One write per row: the table is persisted, and the first start adds
    // every authority of the system's bundle.
    int id = store_hooks.create_row(certificates, false);
    store_hooks.set(certificates, id, column("subject"), subject, false, false);
    store_hooks.set(certificates, id, column("public"), pem, false, false);
    store_hooks.set(certificates, id, column("type"), str_from_cstr(type), true, false);
}

void add_pem_ca_if_new(const str& pem)
{
    str subject = pem_subject(pem);
    if (!string_is_empty(subject) && !subject_in_table(subject))
        add_ca_row(subject, pem, "server");
}

void add_builtin_ca_list()
{
    std::vector<str> roots;
    crypto->public_roots(roots);
    for (const str& pem : roots)
        add_pem_ca_if_new(pem);
}

void load_root_ca_cert()
{
    if (subject_in_table(str_from_cstr(system_root_ca_subject)))
        return;
    str pem = crypto->system_root_ca();
    str subject = pem_subject(pem);
    if (string_is_empty(subject))
        return;
    add_ca_row(subject, pem, "server");
    crypto->add_certificate(str_from_cstr("server"), subject, pem, empty_str);
}

static void write_key_log_header()
{
    str name = read_setting(SETTING_KEY_LOG_FILE);
    if (string_is_empty(name))
        return;
    // The file collects every session's secrets: nobody else may read it.
    static const str header = str_from_cstr("#Automatically generated SSL/TLS log file\n");
    std::string path(str_peek(name), static_cast<size_t>(string_length(name)));
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        fchmod(fd, 0600); // the replacement below keeps this mode
        close(fd);
    }
    write_file(header, name);
}

// One walk over the table; true when it held a certificate. client_names
// gets the issuers of the "client" rows.
static bool load_certificate_rows(std::vector<str>& client_names)
{
    static const str subject_column = column("subject");
    static const str type_column = column("type");
    static const str public_column = column("public");
    static const str private_column = column("private");
    static const str blanks = str_from_cstr(" \t\r\n");
    table* certificates = store_table("certificates");
    std::vector<int> blank_rows;
    bool found = false;
    for (int id = store_hooks.first(certificates); id != 0;
         id = store_hooks.next_row(certificates, id)) {
        str subject = trim(store_hooks.get(certificates, id, subject_column), blanks);
        if (string_is_empty(subject)) {
            blank_rows.push_back(id);
            continue;
        }
        str type = store_hooks.get(certificates, id, type_column);
        str pem = store_hooks.get(certificates, id, public_column);
        crypto->add_certificate(type, subject, pem,
                                store_hooks.get(certificates, id, private_column));
        found = true;
        if (equals_cstr(type, "client")) {
            certificate c;
            if (crypto->read_pem(c, str_from_cstr("default"), pem, empty_str))
                client_names.push_back(cert_info_name(c));
        }
    }
    for (int id : blank_rows)
        store_hooks.delete_row(certificates, id);
    return found;
}

// The phone vendors' authorities and a public intermediate are not
// shipped: the public roots come from the system's bundle and the system's
// own root CA is made per installation.
static void fill_builtin_certificates()
{
    add_builtin_ca_list();
    add_pem_ca_if_new(crypto->system_root_ca());
}

void load_builtin_ca_certs(bool force)
{
    std::vector<str> client_names;
    bool found = load_certificate_rows(client_names);
    write_key_log_header();
    if (!found || force) {
        fill_builtin_certificates();
        // The filled table is loaded once: an installation without any
        // readable authority must not refill for ever.
        client_names.clear();
        found = load_certificate_rows(client_names);
        write_key_log_header();
        if (!found)
            return;
    }
    crypto->set_client_ca_names(client_names);
}


// The credential keywords of the template language: the account's and the
// domain's secrets, the device password, and the device authentication of
// a request that came without an authenticated account. Every secret goes
// through pnp_output_secret, so the provisioning history masks it.
#include "provisioning/template_credentials.h"

#include "config/accounts.h"
#include "core/certificate.h"
#include "core/file_layer.h"
#include "core/format.h"
#include "core/encoding.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "config/settings.h"
#include "crypto/hash.h"
#include "crypto/ca_defaults.h"
#include "crypto/cert_store.h"
#include "crypto/constant_time.h"
#include "crypto/verify_chain.h"
#include "provisioning/file_delivery.h"
#include "provisioning/pnp_records.h"
#include "provisioning/plug_and_play.h"
#include "provisioning/template_keywords.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

int device_row(const pnp_expansion& x, bool upper_case)
{
    str mac = pnp_request_text(x, "mac");
    if (string_is_empty(mac))
        return 0;
    return find_row(macs, macs_adr.name, upper_case ? to_upper(mac) : mac);
}

bool account_secret(pnp_expansion& x, const char* column)
{
    if (x.account != 0)
        pnp_output_secret(x, get_account_setting(x.account, str_from_cstr(column)));
    return true;
}

bool on_password(pnp_expansion& x, const pnp_placeholder&) { return account_secret(x, "password"); }
bool on_web_pass(pnp_expansion& x, const pnp_placeholder&) { return account_secret(x, "web_pass"); }
bool on_pin(pnp_expansion& x, const pnp_placeholder&) { return account_secret(x, "mb_pin"); }
bool on_nothing(pnp_expansion&, const pnp_placeholder&) { return true; }

bool on_mac_hash(pnp_expansion& x, const pnp_placeholder& p)
{
    if (x.account == 0)
        return true;
    int device = device_row(x, true);
    if (device == 0)
        return true;
    pnp_output_secret(x, get(macs, device, macs_pass));
    // The password is out: what is left of the window only needs to cover
    // the phone's next few requests.
    if (string_is_empty(get_account_setting(x.account, S("pnp_open"))))
        return true;
    str seconds = pnp_argument(p, 1);
    int64_t n = string_is_empty(seconds) ? to_int(ctrl_read_registry(SETTING_PNP_MACHASH)) : to_int(seconds);
    if (n < 0)
        n = 0;
    int64_t end = clock_now_ns() + n * 1000000000LL;
    set_account_setting(x.account, S("pnp_open"), u64_to_hex(static_cast<uint64_t>(end)));
    return true;
}

bool on_webhash(pnp_expansion& x, const pnp_placeholder&)
{
    if (x.account == 0)
        return true;
    str text = account_name(x.account);
    append(text, S(":"));
    append(text, get_account_setting(x.account, S("web_pass")));
    pnp_output_secret(x, md5_hex(text));
    return true;
}

bool on_ldap_pass(pnp_expansion& x, const pnp_placeholder&)
{
    if (x.account == 0)
        return true;
    str value = get_account_setting(x.account, S("ldap_pass"));
    if (string_is_empty(value) || !is_valid_utf8(value)) {
        value = random_alnum(16);
        set_account_setting(x.account, S("ldap_pass"), value);
    }
    pnp_output_secret(x, value);
    return true;
}

int current_domain(const pnp_expansion& x) { return x.account != 0 ? account_domain(x.account) : 0; }

bool on_admin_user(pnp_expansion& x, const pnp_placeholder&)
{
    if (x.account != 0)
        pnp_output_value(x, get(domains, current_domain(x), domains_prov_user));
    return true;
}

// The column's value after its origin prefix ("a:" generated, "m:" set by
// hand); nothing for a column of the prefix alone.
void prefixed_secret(pnp_expansion& x, const table_column& column)
{
    if (x.account == 0)
        return;
    str value = get(domains, current_domain(x), column);
    if (string_length(value) > 2)
        pnp_output_secret(x, substr_from(value, 2));
}

bool on_admin_pass(pnp_expansion& x, const pnp_placeholder&)
{
    prefixed_secret(x, domains_prov_pass);
    return true;
}

bool on_admin_pin(pnp_expansion& x, const pnp_placeholder&)
{
    prefixed_secret(x, domains_prov_pin);
    return true;
}

bool on_require_credentials(pnp_expansion& x, const pnp_placeholder&)
{
    if (x.account != 0)
        return true;
    int device = 0;
    str mac = pnp_request_text(x, "mac");
    if (pnp_device_credentials_accepted(mac, pnp_request_text(x, "authorization"), device) == 0) {
        (*x.parameters)[S("challenge")] = S("true");
        pnp_end_expansion(x);
        return true;
    }
    x.own_accounts = pnp_device_accounts(to_int(get(macs, device, macs_domain)), get(macs, device, macs_adr),
                                         pnp_request_text(x, "ip"), true, str());
    x.accounts = &x.own_accounts;
    // The file server records the history and copies under these.
    str ids;
    for (int account : x.own_accounts) {
        if (!string_is_empty(ids))
            append(ids, S(" "));
        append(ids, str_from_int(account));
    }
    (*x.parameters)[S("device_accounts")] = ids;
    x.account = x.own_accounts.empty() ? 0 : x.own_accounts[0];
    if (x.account != 0)
        x.domain = account_domain(x.account);
    return true;
}

// --- certificates, pictures and file hashes -----------------------------------

void prov_log(int level, int domain, const char* format, const str& value)
{
    if (!log_wanted(LOG_PROV, level, domain))
        return;
    str line;
    str_format1(line, format, format_arg_string(value));
    log_add_message_both(LOG_PROV, level, domain, line);
}

// GROUPS words 1: groups of four base64 characters per line (16: PEM's 64).
int groups_per_line(const pnp_placeholder& p, int word)
{
    str text = pnp_argument(p, word);
    int n = string_is_empty(text) ? 65536 : to_int(text);
    return n > 0 ? n : 65536;
}

bool on_certificate(pnp_expansion& x, const pnp_placeholder& p)
{
    static const str section = S("domain");
    str host = pnp_request_text(x, "host");
    certificate record = certificate_for_domain(section, certificate_exists(section, host) ? host : str(), false);
    str der;
    if (record.chain.size() >= 2 && verify_self_signature(record.chain.back())) {
        prov_log(7, x.domain, "Provision self-signed certificate from chain for %s", host);
        der = record.chain.back();
    } else if (!record.chain.empty()) {
        str root_der;
        str name = certificate_chain_root(record.chain, root_der);
        // The system's own root CA: phones must see it in the store too.
        if (equals(to_lower(name), to_lower(str_from_cstr(system_root_ca_subject))))
            load_root_ca_cert();
        if (!string_is_empty(root_der)) {
            prov_log(7, x.domain, "Provision trusted certificate for chain %s", host);
            der = root_der;
        }
    }
    certificate_destroy(record);
    if (string_is_empty(der)) {
        prov_log(5, x.domain, "Could not find a root CA for provisioning for %s", host);
        return true;
    }
    pnp_output_raw(x, base64_encode(der, groups_per_line(p, 1)));
    return true;
}

// A template names files below the file layer's folders only.
bool template_file_name(const str& name) { return is_safe_file_name(name); }

bool on_image(pnp_expansion& x, const pnp_placeholder& p)
{
    str source = pnp_argument(p, 1);
    int domain = x.account != 0 ? account_domain(x.account) : x.domain;
    str picture, timestamp;
    if (equals_cstr(source, "own") && x.account != 0) {
        for (int row : find_rows(images, images_user.name, str_from_int(x.account)))
            if (equals_cstr(get(images, row, images_category), "picture") &&
                equals_cstr(get(images, row, images_resolution), "150x150")) {
                picture = get(images, row, images_content);
                break;
            }
        if (string_is_empty(picture))
            picture = find_file(S("img/nophoto.png"), timestamp, domain, x.account);
    } else {
        str name = S("img/");
        append(name, source);
        if (!template_file_name(source) || !template_file_name(name))
            return true;
        picture = find_file(name, timestamp, domain, x.account);
    }
    if (!string_is_empty(picture) && equals_cstr(pnp_argument(p, 2), "base64"))
        pnp_output_raw(x, base64_encode(picture, 65536));
    return true;
}

bool on_filehash(pnp_expansion& x, const pnp_placeholder& p)
{
    str file = pnp_argument(p, 1);
    if (!template_file_name(file))
        return true;
    const pnp_file_list* files = pnp_files_for_domain(x.domain);
    if (files == nullptr)
        return true;
    auto it = files->find(file);
    if (it == files->end())
        return true;
    const pnp_file_entry& entry = it->second;
    str content;
    if (equals_cstr(entry.encoding, "tar")) {
        pnp_request_parameters fresh;
        content = pnp_image_tar(x.domain, x.account, file, entry, fresh);
    } else {
        str timestamp;
        str text = find_file(file, timestamp, x.domain, x.account);
        pnp_secret_ranges dropped;
        content = pnp_expand_template(x.domain, text, file, entry.encoding, *x.accounts, *x.parameters, 0, dropped);
    }
    pnp_output_raw(x, md5_hex(content));
    return true;
}

const pnp_keyword credential_entries[] = {
    { "mac-hash", on_mac_hash, 0 },
    { "webhash", on_webhash, 0 },
    { "password", on_password, 0 },
    { "sip-pass", on_password, 0 },
    { "web-pass", on_web_pass, 0 },
    { "ldap-pass", on_ldap_pass, 0 },
    { "pin", on_pin, 0 },
    { "admin-user", on_admin_user, 0 },
    { "admin-pass", on_admin_pass, 0 },
    { "admin-pin", on_admin_pin, 0 },
    { "password-start", on_nothing, 0 },
    { "password-end", on_nothing, 0 },
    { "require-credentials", on_require_credentials, 0 },
    { "certificate", on_certificate, 0 },
    { "image", on_image, 0 },
    { "filehash", on_filehash, 0 },
};

} // namespace

int pnp_device_credentials_accepted(const str& mac, const str& authorization, int& device)
{
    device = 0;
    if (string_is_empty(mac))
        return 0;
    // The row holds the MAC in upper case; phones send either.
    int row = find_row(macs, macs_adr.name, to_upper(mac));
    if (row == 0)
        return 0;
    device = row;
    std::vector<str> words;
    for (const str& w : split(authorization, ' '))
        if (!string_is_empty(w))
            words.push_back(w);
    if (words.size() >= 2 && equals_cstr(to_lower(words[0]), "basic")) {
        std::vector<str> parts = split(base64_decode(words[1]), ':');
        str stored = get(macs, row, macs_pass);
        if (parts.size() >= 2 && equals(to_upper(parts[0]), get(macs, row, macs_adr)) &&
            !string_is_empty(stored) && ct_equal_bytes(str_data(parts[1]), static_cast<size_t>(string_length(parts[1])),
                                                          str_data(stored), static_cast<size_t>(string_length(stored))))
            return 1;
    }
    return pnp_window_open(row) ? 2 : 0;
}

const pnp_keyword_table pnp_credential_keywords = {
    credential_entries, static_cast<int>(sizeof credential_entries / sizeof credential_entries[0])
};

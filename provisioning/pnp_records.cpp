/*
 * Holds the tables that provisioning shares, resets records by assigning a default-built value,
 * and picks the file list that serves a domain.
 */
#include "provisioning/pnp_records.h"

std::map<int, pnp_file_list> pnp_model_files;
std::set<str> pnp_user_agent_prefixes;
std::map<int, std::set<str>> pnp_mwi_notify_patterns;
std::set<str> pnp_include_files;
std::map<str, pnp_parameter_decl> pnp_parameter_decls;

void pnp_file_entry_init(pnp_file_entry& e) { e = pnp_file_entry(); }
void pnp_file_entry_destroy(pnp_file_entry& e) { e = pnp_file_entry(); }
void pnp_file_pair_destroy(std::pair<const str, pnp_file_entry>& pair) { pnp_file_entry_destroy(pair.second); }

const pnp_file_list* pnp_files_for_domain(int domain)
{
    auto it = pnp_model_files.find(domain);
    // A list that is present but empty counts as missing. List 0 is returned even when empty, so
    // null means key 0 is absent.
    if (it == pnp_model_files.end() || it->second.empty())
        it = pnp_model_files.find(0);
    return it == pnp_model_files.end() ? nullptr : &it->second;
}

void pnp_history_entry_init(pnp_history_record& r) { r = pnp_history_record(); }
void pnp_history_bucket_init(pnp_history_list& l) { l = pnp_history_list(); }

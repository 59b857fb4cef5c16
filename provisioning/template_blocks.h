// The block keywords of the provisioning template language: the function
// keys of each phone family (through the key renderers), the address-book
// loop {adrbook-start FIRST LAST}...{adrbook-end} with its entry keywords,
// the multicast paging values and if_multicast. Control side, under
// ctrl_run_mutex.
#pragma once

struct pnp_keyword_table;
extern const pnp_keyword_table pnp_block_keywords;

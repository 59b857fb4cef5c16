// The account, domain and parameter keywords of the provisioning template
// language (mac, account, id, domain, domain-alias, display-name,
// mwicallback, parameter1-3, lines, dialplan, starcode, emergency-numbers,
// language, lng, enum, attribute, attribute-partial, attribute-match,
// parameter). Control side, under ctrl_run_mutex.
#pragma once

struct pnp_keyword_table;
extern const pnp_keyword_table pnp_account_keywords;

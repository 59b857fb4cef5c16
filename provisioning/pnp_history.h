// The provisioning history: per domain and account, the count of files
// served to (or uploaded by) the account's phones since start or reset,
// and the last 20 records, oldest first, with secrets already masked by
// the producer. Memory only; GET /rest/user/ACCOUNT/generated reads it.
// The reading operations and the reset use the account's current domain.
// Control side, under ctrl_run_mutex.
#pragma once
#include <map>
#include "core/str.h"
#include "provisioning/pnp_records.h"

extern std::map<int, std::map<int, pnp_history_list>> pnp_history;

void pnp_history_add(int domain, int account, const pnp_history_record& record);
// {"count":N,"history":[{"id","from","header","when","filename",
// "transport","template","encoding","size"}, ...]}
str pnp_history_json(int account);
void pnp_history_reset(int account);
// The record's content; "" for no such record of the account.
str pnp_history_entry(int account, int id);
// "image/bmp", "image/gif", "image/tiff", "image/jpeg" or "image/png" by
// the file name's last four characters (exactly) for an "image" record;
// "text/plain" otherwise.
str pnp_history_content_type(int account, int id);

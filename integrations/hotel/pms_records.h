// The record protocol of the hotel link (`uhll_type` "gcpabx"): a
// two-letter record type, then fields of a two-letter id and a value,
// every element closed by "|" (GI|RN101|GFJohn|GNSmith|). Values are used
// as received. The exchange starts the link with LS, answers LS with LA
// and turns GI/GC/GO/RE/WR into guest events and settings. Control side,
// under ctrl_run_mutex.
#pragma once
#include <map>
#include "core/str.h"

struct pms_connection;

// The first field of that id, or "".
str pms_record_field(const str& record, const str& id);
// "<type>|DA<date>|TI<time>|" with now in the link's domain.
str pms_record_with_time(const pms_connection& link, const str& type);
// type, "|", then id value "|" for each entry in byte order of the ids.
str pms_build_record(const pms_connection& link, const str& type, const std::map<str, str>& fields);
// "LS|DA%s|IFPB|TI%s|V#%s|RL2000|" with now and the version.
str pms_link_start_record(const pms_connection& link);
// A received frame of a "gcpabx" link.
void pms_handle_record(pms_connection& link, const str& record);

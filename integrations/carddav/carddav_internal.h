// Shared by the CardDAV client's own files only.
#pragma once
#include "core/str.h"
#include "net/header_list.h"

struct carddav_account;

// WEBCLIENT at level; with domain above 0 also the domain's log when its
// level admits it.
void carddav_log(int level, int domain, const str& line);
// The record of the key; null after "Carddav: <what> response: No carddav
// object found." ("Carddav: No carddav object found." when what is null).
carddav_account* carddav_find_record(const char* what, const str& key);
// A reply's common steps: "Carddav: <what> response: code=%d" (level 9),
// carddav_find_record, and outside 200-299 "Carddav: <failure>. Error
// code = %d" (level 5, with the domain). The record only when the reply's
// action is to run.
carddav_account* carddav_reply_record(const char* what, const char* failure, const str& key, int status);
// One request for the record: its domain, the account id as the tag,
// 15 s time-outs; done gets (key, status, body).
void carddav_request(const carddav_account& a, const str& scheme, const str& host, const str& path,
                     const str& method, const str& body, const header_list& headers,
                     void (*done)(const str& key, int status, const str& body), int attempts,
                     bool log_body);
// The text of the last element of body named name ("cs:getctag": the
// request bodies' prefixes, matched by namespace), anywhere in the reply;
// "" when none.
str carddav_last_element_text(const str& body, const str& name);

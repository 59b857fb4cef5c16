// Shared by the export and the two imports of the domain archive.
#pragma once
#include <map>
#include <vector>
#include "core/str.h"
#include "store/domain_export.h"

struct resultset;
struct table;

// The table of an account type's rows ("extensions", "colines", ...); null
// for a name that is no account type.
table* account_type_table(const str& type);
// A line (GENERAL) in the global log and in the domain's, each when
// enabled at that level.
void archive_log(int level, int domain, const str& line);
// The blank-separated words of text, empty ones skipped.
std::vector<str> archive_words(const str& text);
// The row ids of a search, ascending.
struct resultset;
std::vector<int> ids_of(const resultset& set);

// import_account_xml, except that the account's chat-history elements go
// to chats for the caller to import with import_chat_history: the domain
// import does so once every account of the archive exists, so that a chat
// party imported later is found.
void import_account_element(int domain, const str& text, const std::map<str, str>& files,
                            resultset& colines, std::vector<str>& chats);
// One `chat` element's content: a chist row and its chat rows.
void import_chat_history(int domain, const str& text);

// The WBXML 1.3 decoder of ActiveSync answers: tags of six MS-ASWBXML code
// pages, code-page switches, ends of elements and inline strings, turned
// into XML text that the XML reader takes. Nothing else of WBXML is read
// (no string table, no attributes, no opaque data): such a document is
// refused. There is no encoder; the client sends fixed byte sequences.
//
// Control side only (the table is filled once and then only read).
#pragma once
#include <map>
#include "core/str.h"

// code page -> tag token (without the two flag bits, 0x05..0x3F) -> name:
// AirSync (0), Contacts (1), Calendar (4), FolderHierarchy (7),
// Contacts2 (12), AirSyncBase (17), with the names the client reads.
extern std::map<int, std::map<int, str>> wbxml_code_pages;

// Fills wbxml_code_pages; a second call changes nothing.
void init_wbxml_code_pages();
// The name of a token on a page; "" when the page or the token is absent.
str wbxml_tag_name(int page, int token);
// The XML text of a document: its first four bytes (version, public id,
// charset, string-table length) skipped, then every tag opened, every END
// closing the innermost open one (an END with none open adds nothing),
// STR_I text XML-escaped. A content-less tag opens an element all the
// same, which an END of its parent closes (so a Sync answer's Commands end
// up inside MoreAvailable); elements still open at the end are closed
// there. "" on failure: a truncated SWITCH_PAGE or STR_I, a
// tag missing from the table, any other global token or an attribute flag.
str wbxml_to_xml(const str& document);

// Area code groups: named sets of dialling codes that simple dial patterns
// name in brackets ("[mobile]x*"), read from the system file
// "areacodes.xml" at start-up and again when it is stored at system level.
//
// The file: root "codes", children "area" with the attributes "name"
// (lower-cased) and "description" and a text of codes separated by spaces.
// Loading merges: groups and codes are only ever added (until the process
// restarts), a group's description is replaced. Control side, under
// ctrl_run_mutex.
#pragma once
#include <map>
#include <set>
#include "core/str.h"

// Parses the text and merges its groups. Another root is ignored silently;
// an "area" without name or description logs "Unrecognized area code %s"
// (APP 1) and is skipped. A text that is not UTF-8 XML (bytes that are not
// UTF-8, overlong forms, no complete element) logs one line and leaves the
// groups as they were.
void load_area_codes(const str& text);

// Group name -> its codes. A group exists once it has a code.
const std::map<str, std::set<str>>& area_code_groups_table();
// Group name -> description, in name order (the REST dial-plan listing).
const std::map<str, str>& area_code_descriptions_table();

// Counts the loads that made a new group, so that patterns read before
// know when a bracket name may have come into being.
unsigned area_code_generation();

// Whether a group of that (lower-case) name has codes.
bool area_code_group_exists(const str& name);
// Whether the text is one of the group's codes.
bool area_code_in_group(const str& name, const str& code);

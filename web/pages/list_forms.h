// The forms of a user's personal lists, which the REST resource of an
// account's lists hands over as fields ("saveform"): white and black
// list, address-book search, ActiveSync, a personal address-book entry,
// voicemail deletion, a scheduled conference, an instant message and the
// emergency location. Control side, under ctrl_run_mutex.
#pragma once
#include <map>
#include "core/str.h"

struct connection;

// Runs the first action field of the form present (an image button's
// ".x" counts) in this order: "white_list", "black_list", "searchadrbook",
// "activesync", "addadrbook", "delete_voicemail", "addconf", "sendim",
// "setloc"; a form without one changes nothing. domain and account are
// decimal texts. Entries, messages and the location are the account's
// own, of the domain; a session that may not administer the domain puts
// only the account's own entries on the white or black list. Nothing is
// answered; refusals are silent. Asserts ctrl_run_mutex ("save_form_data")
// before it starts an ActiveSync synchronisation.
void save_form_data(connection& c, const std::map<str, str>& form, const str& domain, const str& account);
// The "saveform" body {"list": [{"name": ..., "value": ...}, ...]} as the
// form of save_form_data: each value trimmed of blanks, tabs, CR and LF;
// a name posted again (or its ".x" form already set) gets the value after
// one blank. A body without the array gives an empty form.
std::map<str, str> list_form_fields(const str& body);

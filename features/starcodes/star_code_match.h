// Which feature a dialled star code names. The domain's code columns are
// tried in one fixed order and the first that takes the text decides;
// features that need no further input are done at once. Control side,
// under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct starcode_leg;

// The keyword of the state the star-code call enters next: a confirmation
// ("dnde"), an error ("unavail", "not_allowed"), the first step of a
// dialogue ("pin"), or "" when the call was handed to another service
// (view.call is then 0). "unavail" for an empty text or one no code takes.
// trusted: the caller was already checked (only a phone's new call is
// not); only the recording code's PIN question depends on it.
str match_star_code(starcode_leg& view, const str& dialled, bool trusted);

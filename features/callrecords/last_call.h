// The last-activity stamp of an extension ("lastcall" of its "extensions"
// row), cheap enough to stamp on every call, registration and login: the
// row goes to disk at most about once an hour. Control side.
#pragma once

// Now as the row's "lastcall"; written to disk when it never was, or when
// the last written stamp lies more than an hour back. Accounts that are
// not extensions are not touched.
void update_last_call(int account);
// Forgets when each row was last written (tests; a new table load).
void last_call_reset();

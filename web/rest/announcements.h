// The announcement files of attendants, agent groups, IVR nodes, paging
// groups and the music-on-hold and audio tables over REST
// (/rest/<type>/<a>/wave[/<n>], /rest/system|domain/.../wave/<kind>/<id>).
// A GET answers a byte range or the whole WAV file; a POST or PUT stores a
// playable WAV body as the file (anything else removes the file), records
// the path in the owner's column, tells the server side to drop its cached
// copy and answers "true". Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

// Whether a stored audio path may be read, replaced or removed on behalf
// of a caller of the domain (0: the system administrator): media_path_ok,
// and not the file of a voicemail or other message of an account outside
// that domain (a stored path can name any file of the media folders).
bool announcement_path_ok(const str& path, int domain);

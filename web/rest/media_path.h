// Which file names a REST client may store in a column that the system
// later plays, replaces or deletes. Stateless.
#pragma once
#include "core/str.h"

// True for a relative name inside one of the folders the system's own audio
// lives in ("recordings", "audio_moh", "audio_upload"), as "recordings/x.wav";
// false for a leading "/", a ".." segment, a "\\", a NUL or control byte, an
// empty segment or another first folder. The empty text (no file) passes.
bool media_path_ok(const str& text);

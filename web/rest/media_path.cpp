// The file names REST clients may put into audio columns.
#include "web/rest/media_path.h"

#include "core/lists.h"

bool media_path_ok(const str& text)
{
    if (string_is_empty(text))
        return true;
    for (int i = 0; i < string_length(text); i++) {
        int ch = string_char_at(text, i);
        if (ch < 0x20 || ch == 0x7f || ch == '\\')
            return false;
    }
    // The folders written by recordings, music on hold and uploads.
    static const char* const folders[] = { "recordings", "audio_moh", "audio_upload" };
    std::vector<str> segments = split(text, '/');
    if (segments.size() < 2)
        return false;
    bool known = false;
    for (const char* folder : folders)
        known = known || equals_cstr(segments[0], folder);
    if (!known)
        return false;
    for (const str& s : segments)
        if (string_is_empty(s) || equals_cstr(s, ".") || equals_cstr(s, ".."))
            return false;
    return true;
}

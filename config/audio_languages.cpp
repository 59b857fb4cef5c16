#include "config/audio_languages.h"

#include <set>
#include <vector>

#include "core/files.h"

static str tone_languages;
static str prompt_languages;

static str joined(const std::set<str>& names)
{
    str out;
    for (const str& n : names) {
        if (!string_is_empty(out))
            append_char(out, ' ');
        append(out, n);
    }
    return out;
}

void scan_audio_folders()
{
    std::vector<file_entry> entries;
    list_directory(entries, str_from_cstr("."));
    std::set<str> tones, prompts;
    for (const file_entry& e : entries) {
        if (!e.is_directory || string_length(e.name) <= 6 || !equals_cstr(str_left(e.name, 6), "audio_"))
            continue;
        if (equals_cstr(e.name, "audio_upload") || equals_cstr(e.name, "audio_moh"))
            continue;
        str language = substr_from(e.name, 6);
        str folder = e.name;
        append_char(folder, '/');
        if (file_exists(folder + str_from_cstr("ringback.wav")))
            tones.insert(language);
        if (file_exists(folder + str_from_cstr("bi_1.wav")))
            prompts.insert(language);
    }
    tone_languages = joined(tones);
    prompt_languages = joined(prompts);
}

str audio_tone_languages() { return tone_languages; }
str audio_prompt_languages() { return prompt_languages; }

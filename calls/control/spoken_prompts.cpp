/*
 * Builds prompt item strings for single keys and keypad texts by joining a folder, a stem and a
 * file name ending. Keypad texts go character by character through keypad_item, which both picks
 * the ending and decides what is skipped, while a press prompt treats its key as one piece. The
 * variants without a language pass an empty one, which selects the "$a" folder.
 */
#include "calls/control/spoken_prompts.h"

#include <cstring>

#include "core/constants.h"

bool is_keypad_char(int c)
{
    return (c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+' || c == '-' || c == '.';
}

bool is_keypad_string(const str& text)
{
    int n = string_length(text);
    if (n == 0)
        return false;
    const char* p = str_peek(text);
    // The cast makes a byte such as 0xE9 arrive as 233 and not as a negative number where char is
    // signed.
    for (int i = 0; i < n; i++)
        if (!is_keypad_char(static_cast<unsigned char>(p[i])))
            return false;
    return true;
}

// The item's text after the folder; null for a character not spoken.
static const char* keypad_item(char c, char (&digit)[12])
{
    switch (c) {
    case '*': return "/bi_star.wav";
    case '#': return "/bi_pound.wav";
    case '+': return "/bi_plus.wav";
    case '-': return "/bi_minus.wav";
    case '.': return "/bi_dot.wav";
    default: break;
    }
    if (c < '0' || c > '9')
        return nullptr;
    // Ten bytes are the nine characters and the closing null; index 4 holds the 0, so '7' gives
    // "/bi_7.wav".
    memcpy(digit, "/bi_0.wav", 10);
    digit[4] = c;
    return digit;
}

str prompt_keypad_string(const str& text, const str& language)
{
    str folder = str_from_cstr("$a");
    if (!string_is_empty(language))
        folder = str_from_cstr("audio_") + language;
    str out;
    int n = string_length(text);
    const char* p = str_peek(text);
    char digit[12];
    for (int i = 0; i < n; i++) {
        // For a digit, tail points into the buffer that the next digit overwrites, so it is
        // appended within the same pass.
        const char* tail = keypad_item(p[i], digit);
        if (tail == nullptr)
            continue;
        // Testing out, not i, keeps a skipped first character from leaving a leading blank.
        if (!string_is_empty(out))
            append_char(out, ' ');
        append(out, folder);
        append_cstr(out, tail);
    }
    return out;
}

str prompt_keypad_string_default(const str& text) { return prompt_keypad_string(text, str()); }

str prompt_name(int index)
{
    static const str* const press[10] = {
        &prompt_bi_press_0, &prompt_bi_press_1, &prompt_bi_press_2, &prompt_bi_press_3,
        &prompt_bi_press_4, &prompt_bi_press_5, &prompt_bi_press_6, &prompt_bi_press_7,
        &prompt_bi_press_8, &prompt_bi_press_9,
    };
    if (index < 0 || index > 9)
        return str();
    return *press[index];
}

str prompt_digits(const str& key, const str& language)
{
    str name = key;
    // Other keys go into the file name as they are, without a check.
    if (equals_cstr(key, "#"))
        name = str_from_cstr("pound");
    else if (equals_cstr(key, "*"))
        name = str_from_cstr("star");
    str out;
    if (string_is_empty(language)) {
        out = str_from_cstr("$a");
    } else {
        out = str_from_cstr("audio_");
        append(out, language);
    }
    append_cstr(out, "/bi_press_");
    append(out, name);
    append_cstr(out, ".wav");
    return out;
}

str prompt_digits_default(const str& key) { return prompt_digits(key, str()); }

/*
 * Masks the SDES keys of a text in one pass from left to right, gathering the result in a new
 * string while the input stays as it is. Each round copies the plain text up to and including the
 * next "inline:", skips the key behind it and puts three stars in its place. A small character
 * test decides where a key stops. The position where copying resumes is also where the next search
 * starts, so no part of the text is copied twice or lost.
 */
#include "core/sdes_mask.h"

// In SDES a '|' starts the lifetime or MKI behind the key and a ';' separates one key parameter
// from the next, so those parts stay readable in the masked text. Keys are base64, which uses none
// of these characters, so a key is not cut short with its rest left visible.
static bool ends_key(int c)
{
    return c == '|' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';';
}

str mask_sdes_keys(const str& text)
{
    // Built on the first call and shared by the later ones; it must stay unchanged.
    static const str name = str_from_cstr("inline:");
    int at = find(text, name);
    if (at < 0)
        return text;
    str out;
    int n = string_length(text);
    int from = 0;
    while (at >= 0) {
        // First character behind the name. For "inline:AB|x inline:CD" the first round has at 0
        // and key 7.
        int key = at + string_length(name);
        // The piece runs from the end of the previous key through the name itself, so it also
        // brings along the character that ended that key.
        append(out, substr(text, from, key - from));
        int end = key;
        // The length test comes first, so a key that runs to the end of the text stops at n
        // without a read past it. In the example the first key ends at 9, the second at 21, which
        // is n.
        while (end < n && !ends_key(string_char_at(text, end)))
            end++;
        // An empty key, as in "inline:|", gets no stars. Otherwise the stars are three whatever
        // the length of the key, so the output does not tell how long it was.
        if (end > key)
            append_cstr(out, "***");
        // Resuming behind the key means that an "inline:" inside a key is masked with it and not
        // taken for a new start.
        from = end;
        int next = find(substr_from(text, from), name);
        // The search ran on the rest of the text, so its result counts from there and needs from
        // added. In the example the rest "|x inline:CD" gives 3, and 9 + 3 makes 12, the place of
        // the second name.
        at = next < 0 ? -1 : from + next;
    }
    // What follows the last key; nothing when that key reached the end of the text.
    append(out, substr_from(text, from));
    return out;
}

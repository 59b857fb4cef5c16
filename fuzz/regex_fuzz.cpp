// libFuzzer target for the pattern matchers: the input is cut at its first
// NUL into a pattern and a subject, and every entry point runs on them. The
// matchers must neither crash, read out of bounds, nor run away; ASan and
// libFuzzer's time-out catch the last two.
//
// Build: compile every library source of the tree with clang++ and
// -fsanitize=fuzzer-no-link,address,undefined into one archive, then link
// this file against it with -fsanitize=fuzzer,address,undefined.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/dial_pattern.h"
#include "core/regex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t* cut = static_cast<const uint8_t*>(memchr(data, 0, size));
    size_t pattern_length = cut != nullptr ? static_cast<size_t>(cut - data) : size;
    size_t subject_offset = cut != nullptr ? pattern_length + 1 : size;
    str pattern = str_from_bytes(data, static_cast<int64_t>(pattern_length));
    str subject = str_from_bytes(data + subject_offset, static_cast<int64_t>(size - subject_offset));

    str found = regex_match(subject, pattern, false);
    // A match is a piece of the subject.
    if (string_length(found) > string_length(subject))
        __builtin_trap();
    regex_match(subject, pattern, true);
    regex_substitute(subject, pattern);

    regex_escape_table escapes;
    escapes['h'] = str_from_cstr("host");
    regex_substitute_impl(subject, pattern, escapes);
    enum_domain_name(subject, pattern);

    match_dial_pattern(subject, pattern);
    return 0;
}

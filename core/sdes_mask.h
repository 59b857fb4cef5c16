// SDES keys ("a=crypto:<tag> <suite> inline:<key>|...") must not reach the
// logs or the packet captures; the wire keeps them.
#pragma once
#include "core/str.h"

// Every "inline:" keeps its name; the key after it, up to '|', a blank, a
// tab, CR or LF, becomes "***". A text without "inline:" comes back as it is
// (same buffer, no copy).
str mask_sdes_keys(const str& text);

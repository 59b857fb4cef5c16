// Version-4 UUID texts (RFC 4122 4.4: version 4, variant 10),
// "xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx" in lower case.
#pragma once
#include "core/str.h"

// From the first 16 bytes of random; empty when it holds fewer.
str uuid4_text(const str& random);
// From the core's secure random source.
str random_uuid4();

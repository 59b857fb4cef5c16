// The declassification hook of constant-time code.
#include "crypto/constant_time.h"

void (*ct_declassify_hook)(const void* data, size_t length) = nullptr;

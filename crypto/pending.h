// Crypto services that are still stand-ins (crypto/pending.cpp).
#pragma once
#include "core/str.h"

// Hands a password fetched on the control side to the digest check that
// waits for it under key.
void deliver_password(const str& key, const str& user, const str& password);

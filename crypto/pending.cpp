// Stand-ins for the crypto library until it is built.
#include "crypto/pending.h"

// The digest check that waits for a password fetched on the control side
// has no owner yet: command 55 has no sender, so nothing waits.
void deliver_password(const str&, const str&, const str&) {}

// Stand-ins for network services that are not built yet; each keeps its
// callers working with the least behaviour.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include "core/records.h"
#include "core/str.h"



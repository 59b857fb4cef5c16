// Stand-ins for web services that are not built yet; each keeps its
// callers working with the least behaviour.
#include "web/pending.h"

#include <cstring>

#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/file_layer.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "runtime/tcp.h"
#include "web/clients/websocket.h"
#include "web/server/http_reply.h"
#include "web/server/http_sessions.h"
#include "web/server/router.h"
#include "web/server/web_log.h"



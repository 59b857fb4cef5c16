#include "calls/web_services.h"

web_services web_service_hooks;

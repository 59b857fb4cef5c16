// The features' answers to web/.
#include "calls/web_services.h"

web_services web_hooks;

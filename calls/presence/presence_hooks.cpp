#include "calls/presence/presence_hooks.h"

presence_services presence_hooks;
str presence_post_allow_list;

// The features' entries into the folders beside them.
#include "calls/feature_services.h"

feature_services feature_hooks;

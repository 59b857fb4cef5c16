// Star-code features that are not built yet: each answers "unavail", so
// the caller hears the "not available" prompt and nothing changes.
#include "features/starcodes/starcode_actions.h"

#define NOT_AVAILABLE(fn, feature)                                           \
    bool fn(starcode_leg& v, const str& dialled, const str&, str& keyword)  \
    {                                                                        \
        return starcode_not_available(v, feature, dialled, keyword);         \
    }

NOT_AVAILABLE(starcode_intercom, "intercom")
NOT_AVAILABLE(starcode_intercom_to, "intercom_to")
NOT_AVAILABLE(starcode_park, "park")
NOT_AVAILABLE(starcode_retrieve, "retrieve")
NOT_AVAILABLE(starcode_conf, "conf")
NOT_AVAILABLE(starcode_transfer, "transfer")
NOT_AVAILABLE(starcode_cell, "cell")
NOT_AVAILABLE(starcode_wakeup, "wakeup")
NOT_AVAILABLE(starcode_credit, "credit")
NOT_AVAILABLE(starcode_cm, "cm")
NOT_AVAILABLE(starcode_ob, "ob")

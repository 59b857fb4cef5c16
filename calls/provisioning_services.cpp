// Phone provisioning's entries into the folders beside it.
#include "calls/provisioning_services.h"

#include "sip/message/send_form.h"

provisioning_services provisioning_hooks;

str provisioning_address_text(const str& address) { return sip_address_representation(address); }

// Provisioning services that are still stand-ins (provisioning/pending.cpp)
// and that start-up and provisioning_install() call.
#pragma once
#include "core/str.h"

// The buttons a phone model's template gets by default in the domain.
void set_model_button_defaults(int domain, int template_row, const str& defaults);

// The number of "private" buttons the device with this MAC receives for
// the account (its button profile); the button profiles are not built
// yet, so none.
int count_private_line_buttons(int account, const str& mac);

// Provisioning services that are still stand-ins (provisioning/pending.cpp)
// and that start-up and provisioning_install() call.
#pragma once
#include "core/str.h"

// The buttons a phone model's template gets by default in the domain.
void set_model_button_defaults(int domain, int template_row, const str& defaults);

#include <map>

// The button profiles (provisioning/buttons/) are not built yet: no
// private keys, and no key-renderer variable.
// count = the number of "private" keys of the device (0 without a row).
void count_line_keys(int account, const str& mac, int& count);
// Whether word (lower case) is a key-renderer variable, and then its text
// in out; secrets gains (offset in out, length) of what it wrote.
bool render_button_variable(const str& word, int account, const str& mac, const str& model, const str& argument,
                            const str& base_url, str& out, std::map<int, int>& secrets);

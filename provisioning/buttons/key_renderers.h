// Function-key sections of phone configuration files, one renderer per
// vendor syntax, named after its template variable ("spa-buttons" is
// render_spa_buttons). Each walks the device's resolved keys
// (load_model_buttons) and returns one chunk per key joined with line
// feeds; a MAC without a device row gives "". Values inserted into XML are
// escaped, values inserted into line forms lose their CR and LF, and a key
// whose number cannot form an element name writes nothing. Control side,
// under ctrl_run_mutex.
#pragma once
#include <map>
#include "core/str.h"

str render_spa_buttons(int account, const str& mac);
str render_auerswald_buttons(int account, const str& mac);
str render_aastra_buttons(int account, const str& mac);
// model: the template's "model" in upper case.
str render_yealink_buttons(int account, const str& mac, const str& model);
str render_ale_buttons(int account, const str& mac, const str& model);
str render_htek_buttons(int account, const str& mac);
str render_kelvo_buttons(int account, const str& mac);
str render_maxwell_buttons(int account, const str& mac);
// count = the number of "private" keys of the device (0 without a row).
void count_line_keys(int account, const str& mac, int& count);
str render_grandstream_buttons(int account, const str& mac);
str render_grandstream2_buttons(int account, const str& mac);
// selector: the variable's first argument; a key takes part when the
// third word of its number equals it.
str render_fanvil1_buttons(int account, const str& mac, const str& selector);
// base_url: scheme "://" host, optional ":" port, "/". The device password
// written into a minibrowser URL is added to secrets (offset in the
// result, length).
str render_fanvil2_buttons(int account, const str& mac, const str& selector, const str& base_url,
                           std::map<int, int>& secrets);
// selector: "UT1X" (line form), "Flex" or any other (XML forms); keys
// whose number begins with it, the rest of the number as index.
str render_panasonic_buttons(int account, const str& mac, const str& selector);
str render_polycom_buttons(int account, const str& mac);
str render_polycom_adrbook(int account, const str& mac);
str render_vtech_buttons(int account, const str& mac);
str render_vtech_buttons2(int account, const str& mac);
str render_shandong_buttons(int account, const str& mac);

// The template engine's entry: whether word (lower case) is a key-renderer
// variable, and then its text in out. mac is the template's "mac", model
// its "model", argument the variable's second word, base_url the request's
// provisioning base URL. Secret values a renderer writes are added to
// secrets as (offset in out, length). An account of 0 gives "".
bool render_button_variable(const str& word, int account, const str& mac, const str& model, const str& argument,
                            const str& base_url, str& out, std::map<int, int>& secrets);

#pragma once

// The server side's entries in the hook records below it: the core's
// srv_setting_reader. Start-up calls it before the server loops start.
void media_install();

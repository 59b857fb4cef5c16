// Puts the agent groups' services into the hook records of the folders
// below (dialling, presence, the web server). features_install() calls it.
#pragma once

void acd_install();

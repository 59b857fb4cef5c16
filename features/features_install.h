#pragma once

// The features' entries in the hook records of lower folders. Start-up
// calls it.
void features_install();

// Puts the billing entries into call control's, the trunk calls' and the
// database load's hook records, and arms the daily usage readout (five
// minutes after start, then hourly).
#pragma once

void billing_install();

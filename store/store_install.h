// Start-up of the table store: its entries go into the core's hook record.
#pragma once

void store_install();

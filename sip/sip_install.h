#pragma once

// The SIP layer's entries in the hook records below it: the pending
// packet's count in packet_ref. Start-up calls it before the server loops.
void sip_install();

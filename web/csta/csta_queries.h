// CSTA queries of what an application may watch in its domain:
// GetSwitchingFunctionDevices (the active extensions, answered by a short
// acknowledgement and then the list itself with the invoke id "9999",
// tied together by a fresh 20-character serviceCrossRefID), GetAgentState
// (edition 5) and GetPresenceState (edition 6). None changes anything.
//
// The device list is cut into segments so that no frame exceeds the 16-bit
// length field: every segment repeats the serviceCrossRefID and only the
// last says lastSegment "true"; a small domain gets one segment.
//
// Control side, main loop, under ctrl_run_mutex.
#pragma once
#include <map>
#include <vector>
#include "core/str.h"

// Answers GetSwitchingFunctionDevicesResponse (always positive);
// cross_ref receives the new serviceCrossRefID.
void csta_get_switching_function_devices(int domain, int account, const str& header, const str& content,
                                         int& status, str& error, str& answer, str& cross_ref);
// The SwitchingFunctionDevices frames of the domain, back to back, with
// the invoke id "9999"; always true. The account is not used.
bool csta_send_switching_function_devices(int domain, int account, const str& cross_ref, str& message);
// The whole list as one document (lastSegment "true").
str csta_switching_function_devices_xml(int domain, const str& cross_ref);
// The list as documents each of which fits a frame after the 8-byte
// header; max_bytes is the largest document (tests pass smaller ones).
std::vector<str> csta_switching_function_devices_segments(int domain, const str& cross_ref, int max_bytes);
// Name -> account id of the domain's extensions that are not disabled,
// names ordered byte by byte; a later account of one name replaces an
// earlier one.
void csta_switching_function_device_rows(int domain, std::map<str, int>& rows);

// "invalidDeviceID" for a device that is no account of the domain,
// "invalidAgentGroup" for a named group that is none.
void csta_get_agent_state(int domain, int account, const str& header, const str& content, int& status,
                          str& error, str& answer);
// "invalidDeviceID" for a device that is no account of the domain.
void csta_get_presence_state(int domain, int account, const str& header, const str& content, int& status,
                             str& error, str& answer);

// The documents, unframed.
str csta_get_switching_function_devices_response(const str& cross_ref);
str csta_agent_info_item(const str& group, const str& state);
str csta_agent_state_entry(const str& agent, const str& logged_on, const str& items);
str csta_get_agent_state_response(const str& entries);
str csta_get_presence_state_response(const str& available, const str& busy, const str& dnd,
                                     const str& offline);

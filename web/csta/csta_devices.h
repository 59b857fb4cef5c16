// The CSTA requests that say what the system offers and open monitors:
// GetSwitchingFunctionCaps, GetCSTAFeatures and SnapshotDevice (fixed
// documents), GetLogicalDeviceInformation (an account as a CSTA device,
// with a deviceID per registered phone), MonitorStart and MonitorStop
// (rows of the CSTA session table, csta_sessions.h).
//
// A device names an account of the session's domain by the text before
// its first "@"; a domain after the "@" is ignored. A session holds at
// most one monitor per account. Control side, main loop, under
// ctrl_run_mutex.
#pragma once
#include "core/resultset.h"
#include "core/str.h"

// Request operations of the shape of csta_link.h.
void csta_get_switching_function_caps(int domain, int account, const str& header, const str& content,
                                      int& status, str& error, str& answer);
void csta_get_csta_features(int domain, int account, const str& header, const str& content, int& status,
                            str& error, str& answer);
void csta_snapshot_device(int domain, int account, const str& header, const str& content, int& status,
                          str& error, str& answer);
// "invalidDeviceID" (status 500) for a device that is no account.
void csta_get_logical_device_information(int domain, int account, const str& header, const str& content,
                                         int& status, str& error, str& answer);
// With the requesting connection's session id. "invalidMonitorObject"
// for a device that is no account, "privilegeViolation" when the
// session's account may not watch it (dialog_subscribe_allowed); a
// refusal changes no row.
void csta_monitor_start(int domain, int account, const str& header, const str& content, int& status,
                        str& error, str& answer, const str& session_id);
// "invalidMonitorCrossRefID" unless the id is a monitor of that session.
void csta_monitor_stop(int domain, int account, const str& header, const str& content, int& status,
                       str& error, str& answer, const str& session_id);

// The documents, unframed.
str csta_get_switching_function_caps_response();
str csta_get_csta_features_response();
str csta_snapshot_device_response();
str csta_get_logical_device_information_response(int account);
// One deviceID per registration row, in row order: "name@domain" with
// ";instance=" and the +sip.instance value less its first 10 and its last
// character when the row has one ("<urn:uuid:X>" gives X; shorter values
// give an empty part).
str csta_device_id_xml(const resultset& rows, int account);
str csta_monitor_start_response(int cross_ref_id, const str& active_calls, bool with_active_calls);
str csta_monitor_stop_response();

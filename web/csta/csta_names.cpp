/*
 * Defines the constant texts declared in the header, with no code that runs. The strings go into
 * XML documents and comparisons as they stand, so a changed letter changes what an application on
 * the connection reads. Including the header is needed here: a const object at namespace scope has
 * internal linkage unless an earlier extern declaration gives it external linkage, and without
 * that the other units would not link.
 */
#include "web/csta/csta_names.h"

const char* const CSTA_NS_ED2 = "http://www.ecma.ch/standards/ecma-323/csta/ed2";
// The PlayMessage answer declares this namespace, so that answer depends on this text too.
const char* const CSTA_NS_ED3 = "http://www.ecma-international.org/standards/ecma-323/csta/ed3";
const char* const CSTA_NS_ED4 = "http://www.ecma-international.org/standards/ecma-323/csta/ed4";
const char* const CSTA_NS_ED5 = "http://www.ecma-international.org/standards/ecma-323/csta/ed5";
const char* const CSTA_NS_ED6 = "http://www.ecma-international.org/standards/ecma-323/csta/ed6";
const char* const CSTA_NS_APPL_SESSION = "http://www.ecma-international.org/standards/ecma-354/appl_session";
const char* const CSTA_NS_XSI = "http://www.w3.org/2001/XMLSchema-instance";

const char* const CSTA_UNSOLICITED_INVOKE_ID = "9999";

const char* const CSTA_ERR_INVALID_SESSION_ID = "invalidSessionID";
const char* const CSTA_ERR_SERVER_RESOURCES_BUSY = "serverResourcesBusy";
const char* const CSTA_ERR_INVALID_CALLED_DEVICE_ID = "invalidCalledDeviceID";
const char* const CSTA_ERR_INVALID_DEVICE_ID = "invalidDeviceID";
// The value ends in "Identifier" although the constant ends in ID, so the text cannot be derived
// from the name.
const char* const CSTA_ERR_INVALID_CONNECTION_ID = "invalidConnectionIdentifier";
const char* const CSTA_ERR_INVALID_CALL_ID = "invalidCallID";
const char* const CSTA_ERR_SERVICE_NOT_SUPPORTED = "serviceNotSupported";
const char* const CSTA_ERR_PRIVILEGE_VIOLATION = "privilegeViolation";
const char* const CSTA_ERR_INVALID_MONITOR_OBJECT = "invalidMonitorObject";
const char* const CSTA_ERR_INVALID_MONITOR_CROSS_REF_ID = "invalidMonitorCrossRefID";
const char* const CSTA_ERR_INVALID_FORWARDING_TYPE = "invalidForwardingType";
const char* const CSTA_ERR_INVALID_DEVICE_STATE = "invalidDeviceState";
const char* const CSTA_ERR_INVALID_AGENT_GROUP = "invalidAgentGroup";

const char* const CSTA_RESP_ALTERNATE_CALL = "AlternateCallResponse";
const char* const CSTA_RESP_ANSWER_CALL = "AnswerCallResponse";
const char* const CSTA_RESP_CLEAR_CONNECTION = "ClearConnectionResponse";
const char* const CSTA_RESP_DEFLECT_CALL = "DeflectCallResponse";
const char* const CSTA_RESP_SET_MWI = "SetMessageWaitingIndicatorResponse";
const char* const CSTA_RESP_SET_DND = "SetDoNotDisturbResponse";
const char* const CSTA_RESP_SET_FORWARDING = "SetForwardingResponse";
const char* const CSTA_RESP_HOLD_CALL = "HoldCallResponse";
const char* const CSTA_RESP_RETRIEVE_CALL = "RetrieveCallResponse";
const char* const CSTA_RESP_RECONNECT_CALL = "ReconnectCallResponse";

// The bound has to equal the one in the header, since redeclaring an array with another size does
// not compile.
const char* const CSTA_FORWARDING_TYPES[3] = { "forwardImmediate", "forwardBusy", "forwardNoAns" };

const char* const CSTA_INTERNAL_SERVER_ERROR = "Internal Server Error";

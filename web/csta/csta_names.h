// The fixed names of the CSTA server that the request, event and SOAP
// units share: the namespace of each ECMA-323 edition and of the ECMA-354
// application session services, the error names of the error document,
// the response element names of the generic positive response, the
// forwarding types and the invoke id of unsolicited messages.
#pragma once

// ECMA-323 namespaces by edition; edition 2 still carries the old host.
extern const char* const CSTA_NS_ED2; // http://www.ecma.ch/standards/ecma-323/csta/ed2
extern const char* const CSTA_NS_ED3;
extern const char* const CSTA_NS_ED4; // what every answer of this server declares
extern const char* const CSTA_NS_ED5;
extern const char* const CSTA_NS_ED6;
// ECMA-354 application session services.
extern const char* const CSTA_NS_APPL_SESSION;
// XML Schema instance (attribute xmlns:xsi).
extern const char* const CSTA_NS_XSI;

// Invoke id of events and of the device list after its answer.
extern const char* const CSTA_UNSOLICITED_INVOKE_ID; // "9999"

// Values of the error document's <operation> element.
extern const char* const CSTA_ERR_INVALID_SESSION_ID;           // "invalidSessionID"
extern const char* const CSTA_ERR_SERVER_RESOURCES_BUSY;        // "serverResourcesBusy"
extern const char* const CSTA_ERR_INVALID_CALLED_DEVICE_ID;     // "invalidCalledDeviceID"
extern const char* const CSTA_ERR_INVALID_DEVICE_ID;            // "invalidDeviceID"
extern const char* const CSTA_ERR_INVALID_CONNECTION_ID;        // "invalidConnectionIdentifier"
extern const char* const CSTA_ERR_INVALID_CALL_ID;              // "invalidCallID"
extern const char* const CSTA_ERR_SERVICE_NOT_SUPPORTED;        // "serviceNotSupported"
extern const char* const CSTA_ERR_PRIVILEGE_VIOLATION;          // "privilegeViolation"
extern const char* const CSTA_ERR_INVALID_MONITOR_OBJECT;       // "invalidMonitorObject"
extern const char* const CSTA_ERR_INVALID_MONITOR_CROSS_REF_ID; // "invalidMonitorCrossRefID"
extern const char* const CSTA_ERR_INVALID_FORWARDING_TYPE;      // "invalidForwardingType"
extern const char* const CSTA_ERR_INVALID_DEVICE_STATE;         // "invalidDeviceState"
extern const char* const CSTA_ERR_INVALID_AGENT_GROUP;          // "invalidAgentGroup"

// Element names of the generic positive response (csta_response_xml).
extern const char* const CSTA_RESP_ALTERNATE_CALL;       // "AlternateCallResponse"
extern const char* const CSTA_RESP_ANSWER_CALL;          // "AnswerCallResponse"
extern const char* const CSTA_RESP_CLEAR_CONNECTION;     // "ClearConnectionResponse"
extern const char* const CSTA_RESP_DEFLECT_CALL;         // "DeflectCallResponse"
extern const char* const CSTA_RESP_SET_MWI;              // "SetMessageWaitingIndicatorResponse"
extern const char* const CSTA_RESP_SET_DND;              // "SetDoNotDisturbResponse"
extern const char* const CSTA_RESP_SET_FORWARDING;       // "SetForwardingResponse"
extern const char* const CSTA_RESP_HOLD_CALL;            // "HoldCallResponse"
extern const char* const CSTA_RESP_RETRIEVE_CALL;        // "RetrieveCallResponse"
extern const char* const CSTA_RESP_RECONNECT_CALL;       // "ReconnectCallResponse"

// Forwarding types, in the order immediate, busy, no answer.
extern const char* const CSTA_FORWARDING_TYPES[3]; // "forwardImmediate", "forwardBusy", "forwardNoAns"

// Reason text of a failed CSTA request carried in SOAP.
extern const char* const CSTA_INTERNAL_SERVER_ERROR; // "Internal Server Error"

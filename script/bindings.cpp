// The binding tables of console, JSON and system, in registration order
// (which is also their property order), and their installation.
#include "script/engine.h"
#include "script/natives.h"

using namespace js_natives;

// Ties script-visible names to the C functions behind them. Each row holds a property name, the
// function and its argument count, and a row of nulls ends each table, because
// duk_put_function_list stops at a null name and is given no length. js_register_globals walks the
// three tables and hangs one object per table on the global object. A fixed count makes the engine
// pad missing arguments with undefined and drop extra ones, so a native can read its slots by
// index; DUK_VARARGS passes the arguments as given.
static const duk_function_list_entry console_functions[] = {
    { "log", log, DUK_VARARGS },
    { "trace", trace, DUK_VARARGS },
    { nullptr, nullptr, 0 },
};

// Storing this under the global name JSON replaces the engine's built-in object, so scripts see
// just these two functions. With a count of 1, the replacer and indent arguments of a standard
// JSON.stringify call are dropped before the native runs.
static const duk_function_list_entry json_functions[] = {
    { "stringify", stringify, 1 },
    { "parse", parse, 1 },
    { nullptr, nullptr, 0 },
};

// The counts must fit how the natives read the stack. createHmac needs DUK_VARARGS because it
// tells a missing secret by duk_get_top; with a fixed 2 the top would be 2 in either case. The
// hash Update and Digest rows find their handle in this.id, while Destruct takes the handle as its
// argument.
static const duk_function_list_entry system_functions[] = {
    { "randomBytes", randomBytes, DUK_VARARGS },
    { "random", random, 2 },
    { "setTimeout", setTimeout, 2 },
    { "clearTimeout", clearTimeout, 1 },
    { "createHmac", createHmac, DUK_VARARGS },
    { "createCipher", createCipher, 2 },
    { "createSign", createSign, 1 },
    { "cryptoMd5Construct", cryptoMd5Construct, 0 },
    { "cryptoMd5Update", cryptoMd5Update, 1 },
    { "cryptoMd5Digest", cryptoMd5Digest, 1 },
    { "cryptoMd5Destruct", cryptoMd5Destruct, 1 },
    { "cryptoSha1Construct", cryptoSha1Construct, 0 },
    { "cryptoSha1Update", cryptoSha1Update, 1 },
    { "cryptoSha1Digest", cryptoSha1Digest, 1 },
    { "cryptoSha1Destruct", cryptoSha1Destruct, 1 },
    { "cryptoSha256Construct", cryptoSha256Construct, 0 },
    { "cryptoSha256Update", cryptoSha256Update, 1 },
    { "cryptoSha256Digest", cryptoSha256Digest, 1 },
    { "cryptoSha256Destruct", cryptoSha256Destruct, 1 },
    { "cryptoSha384Construct", cryptoSha384Construct, 0 },
    { "cryptoSha384Update", cryptoSha384Update, 1 },
    { "cryptoSha384Digest", cryptoSha384Digest, 1 },
    { "cryptoSha384Destruct", cryptoSha384Destruct, 1 },
    { "cryptoSha512Construct", cryptoSha512Construct, 0 },
    { "cryptoSha512Update", cryptoSha512Update, 1 },
    { "cryptoSha512Digest", cryptoSha512Digest, 1 },
    { "cryptoSha512Destruct", cryptoSha512Destruct, 1 },
    { "setting", setting, DUK_VARARGS },
    { "pngCreate", pngCreate, 0 },
    { "pngDestruct", pngDestruct, 1 },
    { "pngSize", pngSize, 2 },
    { "pngColor", pngColor, DUK_VARARGS },
    { "pngFill", pngFill, 5 },
    { "pngInsert", pngInsert, DUK_VARARGS },
    { "pngSerialize", pngSerialize, 0 },
    { "pngDonut", pngDonut, 4 },
    { "pngGraph", pngGraph, 9 },
    { "pngFont", pngFont, 3 },
    { "pngWrite", pngWrite, 7 },
    { "reload", reload, 1 },
    { "parseSipContact", parseSipContact, 1 },
    { "parseSipUri", parseSipUri, 1 },
    { "parseSipRoute", parseSipRoute, 2 },
    { "version", version, 0 },
    { "http", http, 1 },
    { "format", format, DUK_VARARGS },
    { "email", email, 1 },
    { "parseEmailAdr", parseEmailAdr, 1 },
    { "MySQLQuery", MySQLQuery, 1 },
    { "MySQLEncode", MySQLEncode, 1 },
    { "decodeDataUrl", decodeDataUrl, 1 },
    { "encodeDataUrl", encodeDataUrl, 2 },
    { "date", date, DUK_VARARGS },
    { "timeZone", timeZone, DUK_VARARGS },
    { "lang", lang, 3 },
    { "getPage", getPage, 3 },
    { "hasAudioFile", hasAudioFile, 1 },
    { "addAudioFile", addAudioFile, 2 },
    { "tableAddRow", tableAddRow, 1 },
    { "tableRemoveRow", tableRemoveRow, 1 },
    { "tableGet", tableGet, 2 },
    { "tableHas", tableHas, 1 },
    { "tableSet", tableSet, 3 },
    { "tableSetTemp", tableSetTemp, 3 },
    { "tableCount", tableCount, DUK_VARARGS },
    { "tableSearch", tableSearch, DUK_VARARGS },
    { "domainGet", domainGet, 2 },
    { "domainSet", domainSet, 3 },
    { "domainGlobalNumber", domainGlobalNumber, 2 },
    { "domainLocalNumber", domainLocalNumber, 2 },
    { "globalNumber", globalNumber, 3 },
    { "localNumber", localNumber, 3 },
    { "accountGet", accountGet, 3 },
    { "accountSet", accountSet, 4 },
    { "saxWrite", saxWrite, 3 },
    { "parseKey", parseKey, 1 },
    { "generateCsr", generateCsr, 3 },
    { "importCertificate", importCertificate, 3 },
    { "certificateValidity", certificateValidity, 2 },
    { "defaultCertificate", defaultCertificate, 0 },
    { "hasCertificate", hasCertificate, 2 },
    { "deleteCertificate", deleteCertificate, 2 },
    { "getIP", getIP, 1 },
    { "httpRepresentation", httpRepresentation, 1 },
    { "restApi", restApi, 1 },
    { "guestLoginCallback", guestLoginCallback, 2 },
    { "deleteFile", deleteFile, 1 },
    { "writeFile", writeFile, 2 },
    { "readFile", readFile, 1 },
    { "macInfo", macInfo, 0 },
    { "resource", resource, DUK_VARARGS },
    { "pnpFile", pnpFile, 1 },
    { "pbxAddress", pbxAddress, 1 },
    { "setLocation", setLocation, 12 },
    { "restApiCallback", restApiCallback, 2 },
    { "findUser", findUser, 2 },
    { nullptr, nullptr, 0 },
};

// Leaves the value stack as it found it. A second call on the same context would put fresh objects
// in place of the first ones, losing whatever scripts had added to them.
void js_register_globals(duk_context* ctx)
{
    static const struct {
        const char* name;
        const duk_function_list_entry* functions;
    } objects[] = {
        { "console", console_functions },
        { "JSON", json_functions },
        { "system", system_functions },
    };
    duk_push_global_object(ctx);
    // Each turn starts with the global object on top, pushes a new object, fills it at -1 and
    // stores it in the global at -2. The store pops the object, so the next turn finds the same
    // stack.
    for (const auto& o : objects) {
        duk_push_object(ctx);
        duk_put_function_list(ctx, -1, o.functions);
        duk_put_prop_string(ctx, -2, o.name);
    }
    duk_pop(ctx);
}

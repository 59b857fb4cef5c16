// The natives of console, JSON and system, by their script names, and the
// helpers they share. Internal to the script folder. One file per family:
// natives_console.cpp (console, JSON, random), natives_tables.cpp
// (settings, tables, domains, accounts, number forms), crypto_objects.cpp
// (hash handles, at most 1,024 live per algorithm; HMAC, signing and RC4
// objects), sip_parsing.cpp, locale_natives.cpp (lang, pages, audio files,
// date, timeZone, pnpFile through calls/script_services.h),
// cert_natives.cpp, png_natives.cpp and sax_parser.cpp (its state table at
// the top of the file).
#pragma once
#include "duktape.h"
#include "core/str.h"

namespace js_natives {
// console
duk_ret_t log(duk_context* ctx);
duk_ret_t trace(duk_context* ctx);
// JSON
duk_ret_t stringify(duk_context* ctx);
duk_ret_t parse(duk_context* ctx);
// system: random values
duk_ret_t randomBytes(duk_context* ctx);
duk_ret_t random(duk_context* ctx);
// system: settings, tables, domains, accounts, numbers
duk_ret_t setting(duk_context* ctx);
duk_ret_t tableAddRow(duk_context* ctx);
duk_ret_t tableRemoveRow(duk_context* ctx);
duk_ret_t tableGet(duk_context* ctx);
duk_ret_t tableHas(duk_context* ctx);
duk_ret_t tableSet(duk_context* ctx);
duk_ret_t tableSetTemp(duk_context* ctx);
duk_ret_t tableCount(duk_context* ctx);
duk_ret_t tableSearch(duk_context* ctx);
duk_ret_t domainGet(duk_context* ctx);
duk_ret_t domainSet(duk_context* ctx);
duk_ret_t domainGlobalNumber(duk_context* ctx);
duk_ret_t domainLocalNumber(duk_context* ctx);
duk_ret_t globalNumber(duk_context* ctx);
duk_ret_t localNumber(duk_context* ctx);
duk_ret_t accountGet(duk_context* ctx);
duk_ret_t accountSet(duk_context* ctx);
// system: hash handles and the HMAC, signing and cipher objects
duk_ret_t createHmac(duk_context* ctx);
duk_ret_t createCipher(duk_context* ctx);
duk_ret_t createSign(duk_context* ctx);
#define TELSRVD_HASH_NATIVE_DECLS(Name)               \
    duk_ret_t crypto##Name##Construct(duk_context* ctx); \
    duk_ret_t crypto##Name##Update(duk_context* ctx);    \
    duk_ret_t crypto##Name##Digest(duk_context* ctx);    \
    duk_ret_t crypto##Name##Destruct(duk_context* ctx);
TELSRVD_HASH_NATIVE_DECLS(Md5)
TELSRVD_HASH_NATIVE_DECLS(Sha1)
TELSRVD_HASH_NATIVE_DECLS(Sha256)
TELSRVD_HASH_NATIVE_DECLS(Sha384)
TELSRVD_HASH_NATIVE_DECLS(Sha512)
#undef TELSRVD_HASH_NATIVE_DECLS
// system: SIP parsing
duk_ret_t parseSipContact(duk_context* ctx);
duk_ret_t parseSipUri(duk_context* ctx);
duk_ret_t parseSipRoute(duk_context* ctx);
// system: locale, time, pages, audio files, provisioning
duk_ret_t lang(duk_context* ctx);
duk_ret_t getPage(duk_context* ctx);
duk_ret_t hasAudioFile(duk_context* ctx);
duk_ret_t addAudioFile(duk_context* ctx);
duk_ret_t date(duk_context* ctx);
duk_ret_t timeZone(duk_context* ctx);
duk_ret_t pnpFile(duk_context* ctx);
// system: PNG canvases
duk_ret_t pngCreate(duk_context* ctx);
duk_ret_t pngDestruct(duk_context* ctx);
duk_ret_t pngSize(duk_context* ctx);
duk_ret_t pngColor(duk_context* ctx);
duk_ret_t pngFill(duk_context* ctx);
duk_ret_t pngInsert(duk_context* ctx);
duk_ret_t pngSerialize(duk_context* ctx);
duk_ret_t pngDonut(duk_context* ctx);
duk_ret_t pngGraph(duk_context* ctx);
duk_ret_t pngFont(duk_context* ctx);
duk_ret_t pngWrite(duk_context* ctx);
// system: certificates and addresses
duk_ret_t parseKey(duk_context* ctx);
duk_ret_t generateCsr(duk_context* ctx);
duk_ret_t importCertificate(duk_context* ctx);
duk_ret_t certificateValidity(duk_context* ctx);
duk_ret_t defaultCertificate(duk_context* ctx);
duk_ret_t hasCertificate(duk_context* ctx);
duk_ret_t deleteCertificate(duk_context* ctx);
duk_ret_t getIP(duk_context* ctx);
duk_ret_t httpRepresentation(duk_context* ctx);
// system: the SAX parser
duk_ret_t saxWrite(duk_context* ctx);
// system: outgoing HTTP and timers (http_timers.cpp)
duk_ret_t http(duk_context* ctx);
duk_ret_t setTimeout(duk_context* ctx);
duk_ret_t clearTimeout(duk_context* ctx);
// system: the database client (mysql_natives.cpp)
duk_ret_t MySQLQuery(duk_context* ctx);
duk_ret_t MySQLEncode(duk_context* ctx);
// system: REST, files and utilities (util_natives.cpp)
duk_ret_t restApi(duk_context* ctx);
duk_ret_t restApiCallback(duk_context* ctx);
duk_ret_t guestLoginCallback(duk_context* ctx);
duk_ret_t findUser(duk_context* ctx);
duk_ret_t setLocation(duk_context* ctx);
duk_ret_t readFile(duk_context* ctx);
duk_ret_t writeFile(duk_context* ctx);
duk_ret_t deleteFile(duk_context* ctx);
duk_ret_t format(duk_context* ctx);
duk_ret_t decodeDataUrl(duk_context* ctx);
duk_ret_t encodeDataUrl(duk_context* ctx);
duk_ret_t resource(duk_context* ctx);
duk_ret_t macInfo(duk_context* ctx);
duk_ret_t pbxAddress(duk_context* ctx);
duk_ret_t reload(duk_context* ctx);
duk_ret_t version(duk_context* ctx);
// system: e-mail (email_natives.cpp)
duk_ret_t email(duk_context* ctx);
duk_ret_t parseEmailAdr(duk_context* ctx);
} // namespace js_natives

// Live hash handles of one algorithm (0 MD5, 1 SHA-1, 2 SHA-256, 3 SHA-384,
// 4 SHA-512); at most 1,024 each.
int js_hash_handle_count(int kind);

// Logs one line in the script category (20) when it is enabled at level.
void js_log_line(int level, const str& line);

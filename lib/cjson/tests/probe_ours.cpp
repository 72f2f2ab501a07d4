// The probe over our library, its names moved aside so that both libraries live in one program.
#define cJSON orvanta_cJSON
// The preprocessor replaces whole identifiers, so the define of cJSON leaves cJSON_Parse as it is
// and each function needs its own line. All of them must come before cjson.cpp is included, so
// that definitions and later uses are renamed alike.
#define cJSON_Parse orvanta_cJSON_Parse
#define cJSON_ParseWithLength orvanta_cJSON_ParseWithLength
#define cJSON_Print orvanta_cJSON_Print
#define cJSON_Delete orvanta_cJSON_Delete
#define cJSON_free orvanta_cJSON_free
#define cJSON_CreateObject orvanta_cJSON_CreateObject
#define cJSON_GetObjectItemCaseSensitive orvanta_cJSON_GetObjectItemCaseSensitive
#define cJSON_DeleteItemFromObjectCaseSensitive orvanta_cJSON_DeleteItemFromObjectCaseSensitive
#define cJSON_AddNumberToObject orvanta_cJSON_AddNumberToObject
#define cJSON_AddBoolToObject orvanta_cJSON_AddBoolToObject
#define cJSON_IsBool orvanta_cJSON_IsBool
#define cJSON_IsTrue orvanta_cJSON_IsTrue
#define cJSON_IsNumber orvanta_cJSON_IsNumber
#define cJSON_IsString orvanta_cJSON_IsString
#define cJSON_IsObject orvanta_cJSON_IsObject

#include "../src/cjson.cpp"

#define PROBE_NAMESPACE our_cjson
#include "probe.inc"

#pragma once
/*
 * JSON documents as trees of items: parsing, printing and the object operations the system uses,
 * with the cJSON API's names, layout and behaviour. The device build's JSON library (the host build
 * uses Debian's libcjson).
 */
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Item types (low byte of `type`) and flags. */
#define cJSON_Invalid (0)
#define cJSON_False (1 << 0)
#define cJSON_True (1 << 1)
#define cJSON_NULL (1 << 2)
#define cJSON_Number (1 << 3)
#define cJSON_String (1 << 4)
#define cJSON_Array (1 << 5)
#define cJSON_Object (1 << 6)
#define cJSON_Raw (1 << 7)
#define cJSON_IsReference 256
#define cJSON_StringIsConst 512

/* Arrays and objects deeper than this do not parse. */
#ifndef CJSON_NESTING_LIMIT
#define CJSON_NESTING_LIMIT 1000
#endif

typedef int cJSON_bool;

typedef struct cJSON {
    struct cJSON* next; /* siblings; the first child's `prev` is the last child */
    struct cJSON* prev;
    struct cJSON* child; /* members of an array or object */
    int type;
    char* valuestring; /* String and Raw */
    int valueint;      /* the number saturated to int */
    double valuedouble;
    char* string; /* the key of an object's member */
} cJSON;

/* A tree from text (trailing text after the value is ignored); NULL when it does not parse. */
cJSON* cJSON_Parse(const char* value);
cJSON* cJSON_ParseWithLength(const char* value, size_t buffer_length);
/* Formatted text (tabs and line feeds), to be released with cJSON_free; NULL on failure. */
char* cJSON_Print(const cJSON* item);
void cJSON_Delete(cJSON* item);
void cJSON_free(void* object);

cJSON* cJSON_CreateObject(void);
cJSON* cJSON_GetObjectItemCaseSensitive(const cJSON* object, const char* string);
void cJSON_DeleteItemFromObjectCaseSensitive(cJSON* object, const char* string);
/* Append a new member; return it, or NULL (nothing added) without an object or a name. */
cJSON* cJSON_AddNumberToObject(cJSON* object, const char* name, double number);
cJSON* cJSON_AddBoolToObject(cJSON* object, const char* name, cJSON_bool boolean);

cJSON_bool cJSON_IsBool(const cJSON* item);
cJSON_bool cJSON_IsTrue(const cJSON* item);
cJSON_bool cJSON_IsNumber(const cJSON* item);
cJSON_bool cJSON_IsString(const cJSON* item);
cJSON_bool cJSON_IsObject(const cJSON* item);

#ifdef __cplusplus
}
#endif

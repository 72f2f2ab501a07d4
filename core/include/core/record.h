#pragma once
// Named records: services publish their main object, others open it by name.
#ifdef __cplusplus
extern "C" {
#endif

void kova_record_init(void);
void kova_record_create(const char* name, void* data);
void* kova_record_open(const char* name);
void kova_record_close(const char* name);

#ifdef __cplusplus
}
#endif

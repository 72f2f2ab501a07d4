/*
 * Maps names to data pointers through a chained hash table guarded by one mutex. Creating and
 * opening both look the name up and add an empty entry if it is absent, so a record can be opened
 * before it exists. The opener then sleeps on the entry's event flag until the creator has stored
 * the pointer and set the ready bit. kova_record_init has to run first, since the other calls
 * check the table pointer.
 */
#include "core/record.h"

#include "core/check.h"
#include "core/sync.h"

#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint32_t record_ready = 1u << 0;
constexpr size_t initial_bucket_count = 16;

struct KovaRecordData {
    KovaEventFlag* flags;
    void* data;
    size_t holders_count;
};

// Entries are allocated one by one and never removed, so their addresses stay valid.
struct KovaRecordEntry {
    KovaRecordEntry* next;
    size_t hash;
    char* name;
    KovaRecordData value;
};

struct KovaRecord {
    KovaMutex* mutex;
    KovaRecordEntry** buckets;
    size_t bucket_count;
    size_t count;
};

KovaRecord* kova_record = nullptr;

size_t hash_name(const char* name) {
    // FNV-1a
    size_t hash = 2166136261u;
    for(const char* p = name; *p; p++) {
        hash ^= static_cast<unsigned char>(*p);
        hash *= 16777619u;
    }
    return hash;
}

KovaRecordEntry** buckets_alloc(size_t count) {
    auto** buckets = static_cast<KovaRecordEntry**>(malloc(count * sizeof(KovaRecordEntry*)));
    for(size_t i = 0; i < count; i++) buckets[i] = nullptr;
    return buckets;
}

void grow(KovaRecord* record) {
    const size_t bucket_count = record->bucket_count * 2;
    KovaRecordEntry** buckets = buckets_alloc(bucket_count);
    for(size_t i = 0; i < record->bucket_count; i++) {
        KovaRecordEntry* entry = record->buckets[i];
        while(entry) {
            KovaRecordEntry* next = entry->next;
            // Only the modulus changes, so the stored hash is reused and the entry is relinked,
            // not copied: hash 28 sits in bucket 12 of 16 and moves to bucket 28 of 32.
            KovaRecordEntry** bucket = &buckets[entry->hash % bucket_count];
            entry->next = *bucket;
            *bucket = entry;
            entry = next;
        }
    }
    free(record->buckets);
    record->buckets = buckets;
    record->bucket_count = bucket_count;
}

KovaRecordEntry* find(KovaRecord* record, const char* name, size_t hash) {
    for(KovaRecordEntry* entry = record->buckets[hash % record->bucket_count]; entry; entry = entry->next) {
        if(entry->hash == hash && strcmp(entry->name, name) == 0) return entry;
    }
    return nullptr;
}

KovaRecordData* find_or_create(KovaRecord* record, const char* name) {
    const size_t hash = hash_name(name);
    if(KovaRecordEntry* entry = find(record, name, hash)) return &entry->value;

    // Growth has to come before the bucket is picked below, since grow frees the old array and
    // doubles the count. The 17th name turns 16 buckets into 32.
    if(record->count == record->bucket_count) grow(record);

    const size_t name_size = strlen(name) + 1;
    auto* entry = static_cast<KovaRecordEntry*>(malloc(sizeof(KovaRecordEntry)));
    entry->hash = hash;
    entry->name = static_cast<char*>(malloc(name_size));
    memcpy(entry->name, name, name_size);
    entry->value = KovaRecordData{kova_event_flag_alloc(), nullptr, 0};

    KovaRecordEntry** bucket = &record->buckets[hash % record->bucket_count];
    entry->next = *bucket;
    *bucket = entry;
    record->count++;
    return &entry->value;
}

void lock(KovaRecord* record) { kova_check(kova_mutex_acquire(record->mutex, KovaWaitForever) == KovaStatusOk); }
void unlock(KovaRecord* record) { kova_check(kova_mutex_release(record->mutex) == KovaStatusOk); }

}  // namespace

extern "C" {

void kova_record_init(void) {
    auto* record = static_cast<KovaRecord*>(malloc(sizeof(KovaRecord)));
    record->mutex = kova_mutex_alloc(KovaMutexTypeNormal);
    record->buckets = buckets_alloc(initial_bucket_count);
    record->bucket_count = initial_bucket_count;
    record->count = 0;
    kova_record = record;
}

void kova_record_create(const char* name, void* data) {
    kova_check(kova_record);
    kova_check(name);

    lock(kova_record);
    KovaRecordData* record_data = find_or_create(kova_record, name);
    kova_check(record_data->data == nullptr);
    // The data must be in place before the ready bit goes up, because an opener reads it without
    // the mutex as soon as the bit lets it through.
    record_data->data = data;
    kova_event_flag_set(record_data->flags, record_ready);
    unlock(kova_record);
}

void* kova_record_open(const char* name) {
    kova_check(kova_record);
    kova_check(name);

    lock(kova_record);
    KovaRecordData* record_data = find_or_create(kova_record, name);
    record_data->holders_count++;
    // The wait comes after unlocking, since kova_record_create needs the same mutex to set the
    // bit. record_data stays usable even if the table grows meanwhile.
    unlock(kova_record);

    // The ready bit is never cleared, so once set every open passes at once.
    kova_check(kova_event_flag_wait(record_data->flags, record_ready, KovaFlagWaitAny | KovaFlagNoClear,
                                    KovaWaitForever) == record_ready);
    return record_data->data;
}

void kova_record_close(const char* name) {
    kova_check(kova_record);
    kova_check(name);

    lock(kova_record);
    KovaRecordEntry* entry = find(kova_record, name, hash_name(name));
    // Closing looks up without creating, so a name that was neither created nor opened fails this
    // check. The entry stays in the table even when its count reaches zero.
    kova_check(entry);
    entry->value.holders_count--;
    unlock(kova_record);
}

}  // extern "C"

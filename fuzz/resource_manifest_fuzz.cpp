// Resource manifest reader in both directions, as the resource stages use it: forwards to the end,
// then backwards to the first line, then forwards again after a rewind. When the forward walk reached
// the end of the file, the backward walk gives its entries in the opposite order (fewer when a file
// line with a bad size stops it); the second forward walk gives them again.
#include "fuzz_system.h"

#include <resource_manifest.h>
#include <stream/stream.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Entry {
    ResourceManifestEntryType type;
    std::string name;
    uint32_t size;
    uint8_t hash[16];

    bool operator==(const Entry& other) const {
        return type == other.type && name == other.name && size == other.size && !memcmp(hash, other.hash, 16);
    }
};

Entry copy(const ResourceManifestEntry* entry) {
    Entry out{entry->type, kova_string_get_cstr(entry->name), entry->size, {}};
    memcpy(out.hash, entry->hash, sizeof(out.hash));
    return out;
}

std::vector<Entry>* g_forward = nullptr;
std::vector<Entry>* g_backward = nullptr;

void print(const char* label, const std::vector<Entry>* entries) {
    if (!entries) return;
    fprintf(stderr, "%s:", label);
    for (const Entry& e : *entries) fprintf(stderr, " %d'%s'(%zu)", e.type, e.name.c_str(), e.name.size());
    fprintf(stderr, "\n");
}

[[noreturn]] void fail(const char* what, size_t forward, size_t backward) {
    fprintf(stderr, "resource manifest: %s (%zu entries forwards, %zu backwards)\n", what, forward, backward);
    print("forwards", g_forward);
    print("backwards", g_backward);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::write_card_file("ext/Manifest", data, size);
    fuzz::run([&] {
        // Host containers: the entries are the harness's, not the system's.
        std::vector<Entry> forward, backward;
        g_forward = &forward;
        g_backward = &backward;
        ResourceManifestReader* reader = resource_manifest_reader_alloc(fuzz::storage());
        if (resource_manifest_reader_open(reader, "/ext/Manifest")) {
            // Every accepted line takes at least two bytes ("V\n" or "V" at the end).
            const size_t limit = size / 2 + 2;
            while (const ResourceManifestEntry* entry = resource_manifest_reader_next(reader)) {
                forward.push_back(copy(entry));
                if (forward.size() > limit) fail("more entries than lines", forward.size(), 0);
            }
            const bool reached_end = stream_eof(reader->stream);
            while (const ResourceManifestEntry* entry = resource_manifest_reader_previous(reader)) {
                backward.push_back(copy(entry));
                if (backward.size() > limit) fail("the backward walk does not end", forward.size(), backward.size());
            }
            if (reached_end) {
                if (backward.size() > forward.size()) fail("more entries backwards", forward.size(), backward.size());
                for (size_t i = 0; i < backward.size(); i++)
                    if (!(backward[i] == forward[forward.size() - 1 - i]))
                        fail("the walks differ", forward.size(), backward.size());
            }
            if (!resource_manifest_rewind(reader)) fail("rewind failed", forward.size(), backward.size());
            for (const Entry& expected : forward) {
                const ResourceManifestEntry* entry = resource_manifest_reader_next(reader);
                if (!entry || !(copy(entry) == expected)) fail("the walk after a rewind differs", forward.size(), 0);
            }
        }
        resource_manifest_reader_free(reader);
    });
    return 0;
}

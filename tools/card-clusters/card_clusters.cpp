// card-clusters IMAGE: for each exFAT partition of a card image (MBR), walks the directory tree
// from the root and marks the clusters each object holds (allocation bitmap, up-case table,
// directories, files: contiguous or by the FAT chain), then compares them with the allocation
// bitmap. One line per partition:
//   partition N: exfat, clusters C, in use U, held H, lost L, cross-linked X, unallocated U2
// "lost" clusters are in use in the bitmap but held by nothing (what an interrupted write leaves);
// "cross-linked" ones are held twice, "unallocated" ones held but free in the bitmap, and a
// reference outside the cluster heap or a broken structure is a line `partition N: damaged: ...`.
// Other partitions: `partition N: type T, not exFAT`. Exit 0 when nothing but lost clusters is
// found, 1 for damage, 64 bad usage, 66 the image cannot be read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int image_fd = -1;
uint64_t image_size = 0;

bool read_at(uint64_t offset, void* data, size_t size) {
    if (offset > image_size || size > image_size - offset) return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::pread(image_fd, static_cast<uint8_t*>(data) + done, size - done, off_t(offset + done));
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t le64(const uint8_t* p) {
    return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
}

class Volume {
  public:
    explicit Volume(uint64_t base) : base_(base) {}

    // Reads the boot sector; false when the partition is not exFAT (a bad one is damage).
    bool open() {
        uint8_t boot[512];
        if (!read_at(base_, boot, sizeof boot) || std::memcmp(boot + 3, "EXFAT   ", 8) != 0) return false;
        sector_shift_ = boot[108];
        cluster_shift_ = boot[109];
        fat_offset_ = le32(boot + 80);
        heap_offset_ = le32(boot + 88);
        cluster_count_ = le32(boot + 92);
        root_cluster_ = le32(boot + 96);
        if (sector_shift_ < 9 || sector_shift_ > 12 || cluster_shift_ > 25 - sector_shift_) {
            fail("boot sector: bad sector or cluster size");
            return true;
        }
        cluster_bytes_ = uint64_t(1) << (sector_shift_ + cluster_shift_);
        held_.assign(cluster_count_, 0);
        return true;
    }

    // Walks the tree and compares with the bitmap.
    void check() {
        std::vector<uint8_t> root;
        if (!damage_.empty() || !read_object(root_cluster_, 0, false, root, "root directory")) return;
        walk(root, "/", 0);
        if (!damage_.empty()) return;
        if (!bitmap_seen_) {
            fail("no allocation bitmap in the root directory");
            return;
        }
        for (uint32_t i = 0; i < cluster_count_; i++) {
            const bool in_use = bitmap_[i / 8] >> (i % 8) & 1;
            in_use_ += in_use;
            held_count_ += held_[i] > 0;
            if (in_use && held_[i] == 0) lost_++;
            if (held_[i] > 1) cross_++;
            if (!in_use && held_[i] > 0) unallocated_++;
        }
    }

    bool damaged() const { return !damage_.empty() || cross_ || unallocated_; }

    void report(int number) const {
        if (!damage_.empty()) {
            std::printf("partition %d: damaged: %s\n", number, damage_.c_str());
            return;
        }
        std::printf(
            "partition %d: exfat, clusters %u, in use %u, held %u, lost %u, cross-linked %u, unallocated "
            "%u\n",
            number, cluster_count_, in_use_, held_count_, lost_, cross_, unallocated_);
    }

  private:
    bool fail(const std::string& what) {
        if (damage_.empty()) damage_ = what;
        return false;
    }

    bool fat_entry(uint32_t cluster, uint32_t& next) {
        uint8_t entry[4];
        if (!read_at(base_ + (uint64_t(fat_offset_) << sector_shift_) + uint64_t(cluster) * 4, entry, 4)) {
            return fail("FAT beyond the image");
        }
        next = le32(entry);
        return true;
    }

    // Marks the clusters of an object and, when `data` is wanted, reads its bytes: `size` bytes
    // (0 with a FAT chain: up to the chain's end) from `first`, contiguous or by the FAT chain.
    bool read_object(uint32_t first, uint64_t size, bool contiguous, std::vector<uint8_t>& data,
                     const std::string& what) {
        data.clear();
        if (first == 0) return size == 0 || fail(what + ": data without a first cluster");
        const uint64_t wanted = size ? (size + cluster_bytes_ - 1) / cluster_bytes_ : UINT64_MAX;
        uint32_t cluster = first;
        for (uint64_t n = 0; n < wanted; n++) {
            if (cluster < 2 || cluster - 2 >= cluster_count_) {
                if (!contiguous && size == 0 && cluster >= 0xFFFFFFF8u && n > 0) break;
                return fail(what + ": cluster " + std::to_string(cluster) + " outside the heap");
            }
            if (n > cluster_count_) return fail(what + ": FAT chain loops");
            if (held_[cluster - 2] < 255) held_[cluster - 2]++;
            const size_t at = data.size();
            data.resize(at + cluster_bytes_);
            const uint64_t offset =
                base_ + (uint64_t(heap_offset_) << sector_shift_) + uint64_t(cluster - 2) * cluster_bytes_;
            if (!read_at(offset, data.data() + at, cluster_bytes_)) return fail(what + ": beyond the image");
            if (contiguous) {
                cluster++;
            } else {
                uint32_t next = 0;
                if (!fat_entry(cluster, next)) return false;
                if (next >= 0xFFFFFFF8u) {
                    if (size && n + 1 < wanted) return fail(what + ": FAT chain shorter than its size");
                    break;
                }
                cluster = next;
            }
        }
        if (size) data.resize(size);
        return true;
    }

    void walk(const std::vector<uint8_t>& dir, const std::string& path, int depth) {
        if (depth > 64) {
            fail(path + ": directories nested too deep");
            return;
        }
        for (size_t i = 0; i + 32 <= dir.size() && damage_.empty(); i += 32) {
            const uint8_t* e = dir.data() + i;
            if (e[0] == 0x00) break;       // end of directory
            if (!(e[0] & 0x80)) continue;  // unused entry
            std::vector<uint8_t> data;
            if (e[0] == 0x81) {
                if (!read_object(le32(e + 20), le64(e + 24), true, data, "allocation bitmap")) return;
                if (!bitmap_seen_) {
                    if (data.size() * 8 < cluster_count_) {
                        fail("allocation bitmap shorter than the cluster count");
                        return;
                    }
                    bitmap_ = data;
                    bitmap_seen_ = true;
                }
            } else if (e[0] == 0x82) {
                if (!read_object(le32(e + 20), le64(e + 24), true, data, "up-case table")) return;
            } else if (e[0] == 0x85) {
                const unsigned secondary = e[1];
                if (secondary < 2 || i + 32 * (secondary + 1) > dir.size()) continue;  // left to fsck
                const uint8_t* stream = e + 32;
                if (stream[0] != 0xC0) continue;
                std::string name;
                for (unsigned k = 2; k <= secondary; k++) {
                    const uint8_t* n = e + 32 * k;
                    if (n[0] != 0xC1) break;
                    for (int c = 0; c < 15; c++) {
                        const uint16_t ch = le16(n + 2 + 2 * c);
                        if (ch == 0) break;
                        name += ch < 0x80 ? char(ch) : '?';
                    }
                }
                const bool is_dir = le16(e + 4) & 0x10;
                const bool contiguous = stream[1] & 0x02;
                const uint64_t size = le64(stream + 24);
                const uint32_t first = le32(stream + 20);
                if (size && !read_object(first, size, contiguous, data, path + name)) return;
                if (is_dir) walk(data, path + name + "/", depth + 1);
                i += 32 * secondary;
            }
        }
    }

    uint64_t base_;
    unsigned sector_shift_ = 9, cluster_shift_ = 0;
    uint32_t fat_offset_ = 0, heap_offset_ = 0, cluster_count_ = 0, root_cluster_ = 0;
    uint64_t cluster_bytes_ = 512;
    std::vector<uint8_t> held_;
    std::vector<uint8_t> bitmap_;
    bool bitmap_seen_ = false;
    uint32_t in_use_ = 0, held_count_ = 0, lost_ = 0, cross_ = 0, unallocated_ = 0;
    std::string damage_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: card-clusters IMAGE\n");
        return 64;
    }
    image_fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st;
    uint8_t mbr[512];
    if (image_fd < 0 || fstat(image_fd, &st) != 0) {
        std::fprintf(stderr, "card-clusters: cannot open %s\n", argv[1]);
        return 66;
    }
    image_size = uint64_t(st.st_size);
    if (!read_at(0, mbr, sizeof mbr) || mbr[510] != 0x55 || mbr[511] != 0xAA) {
        std::fprintf(stderr, "card-clusters: %s has no partition table\n", argv[1]);
        return 66;
    }
    bool damaged = false;
    for (int p = 0; p < 4; p++) {
        const uint8_t* entry = mbr + 446 + 16 * p;
        if (entry[4] == 0) continue;
        Volume volume(uint64_t(le32(entry + 8)) * 512);
        if (!volume.open()) {
            std::printf("partition %d: type 0x%02x, not exFAT\n", p + 1, entry[4]);
            continue;
        }
        volume.check();
        volume.report(p + 1);
        damaged = damaged || volume.damaged();
    }
    return damaged ? 1 : 0;
}

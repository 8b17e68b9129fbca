// Where the pcap probe and the pcap driver benchmark keep their flows:
//
// - FlowRecords hands out zeroed flow records from large chunks mapped and
//   faulted in at once, and takes released records back on a free list, so
//   that a new flow costs neither a calloc nor a page fault. A record from
//   a fresh chunk is zero already; a released one is cleared as it comes
//   back, while its lines are still in the cache.
// - FlowTable maps a flow key to a value through open addressing on the
//   key's hash: one slot of one cache line holds the hash, the key and the
//   value, so that a lookup is one probe in the common case and costs the
//   same at a thousand live flows as at a million.
#pragma once

#include "pcap_flows.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace pcap_flows {

// Zeroed memory in huge pages where the system gives them, faulted in at
// once: on a virtual machine a first touch costs tens of microseconds per
// 4 KiB page, and a miss in the translation cache costs a walk of two page
// tables. A block of 2 MiB or more starts on a 2 MiB boundary, so that all
// of it can be huge pages. NULL when none is left; release with munmap of
// the same size.
inline void *map_zeroed(size_t bytes) {
    constexpr size_t huge = size_t{2} << 20;
    const size_t slack = bytes >= huge ? huge : 0;
    void *mapped =
        mmap(nullptr, bytes + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    auto *base = static_cast<uint8_t *>(mapped);
    if (slack) {
        const size_t head = (huge - reinterpret_cast<uintptr_t>(base) % huge) % huge;
        if (head)
            munmap(base, head);
        if (slack - head)
            munmap(base + head + bytes, slack - head);
        base += head;
    }
#ifdef MADV_HUGEPAGE
    madvise(base, bytes, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    if (madvise(base, bytes, MADV_POPULATE_WRITE) == 0)
        return base;
#endif
    for (size_t at = 0; at < bytes; at += 4096)
        static_cast<volatile uint8_t *>(base)[at] = 0;
    return base;
}

class FlowRecords {
public:
    // Records are mapped `chunk_bytes` at a time, two huge pages by default.
    explicit FlowRecords(size_t chunk_bytes = size_t{4} << 20)
        : record_size_((quon_flow_size() + 15) / 16 * 16),
          per_chunk_(chunk_bytes / record_size_ > 0 ? chunk_bytes / record_size_ : 1),
          chunk_bytes_(chunk_bytes > record_size_ ? chunk_bytes : record_size_) {}
    FlowRecords(const FlowRecords &) = delete;
    FlowRecords &operator=(const FlowRecords &) = delete;
    ~FlowRecords() {
        for (const Chunk &chunk : chunks_)
            munmap(chunk.base, chunk.bytes);
    }

    // A zeroed record, NULL when no memory is left. A released record is
    // taken first; it was cleared when it came back, so taking it touches
    // none of its bytes.
    quon_flow *take() {
        if (!free_.empty()) {
            quon_flow *record = free_.back();
            free_.pop_back();
            return record;
        }
        if (next_ == end_ && !map_chunk())
            return nullptr;
        auto *record = reinterpret_cast<quon_flow *>(next_);
        next_ += record_size_;
        return record;
    }

    // Frees what the flow holds and keeps the record for the next take().
    // The library wants every byte of a new flow's record zero, and the
    // release leaves counters and flags behind: the record is cleared whole
    // here, while the release has its lines in the cache.
    void give_back(quon_flow *flow) {
        if (!flow)
            return;
        quon_release_flow_data(flow);
        std::memset(static_cast<void *>(flow), 0, record_size_);
        free_.push_back(flow);
    }

    // Takes back a record that never went to the library: it is still zero
    // and holds nothing, so it is neither released nor cleared.
    void give_back_unused(quon_flow *flow) {
        if (flow)
            free_.push_back(flow);
    }

    // give_back for many records, with the next ones' lines fetched ahead.
    void give_back_all(const std::vector<quon_flow *> &flows) {
        constexpr size_t ahead = 4;
        for (size_t i = 0; i < flows.size(); i++) {
            if (i + ahead < flows.size()) {
                const auto *next = reinterpret_cast<const uint8_t *>(flows[i + ahead]);
                for (size_t line = 0; line < record_size_; line += 64)
                    __builtin_prefetch(next + line, 1);
            }
            give_back(flows[i]);
        }
    }

    // Bytes a record takes in a chunk.
    size_t record_size() const { return record_size_; }

    // Bytes mapped for records.
    size_t mapped_bytes() const {
        size_t bytes = 0;
        for (const Chunk &chunk : chunks_)
            bytes += chunk.bytes;
        return bytes;
    }

private:
    struct Chunk {
        void *base;
        size_t bytes;
    };

    bool map_chunk() {
        void *base = map_zeroed(chunk_bytes_);
        if (!base)
            return false;
        chunks_.push_back({base, chunk_bytes_});
        next_ = static_cast<uint8_t *>(base);
        end_ = next_ + record_size_ * per_chunk_;
        return true;
    }

    size_t record_size_;
    size_t per_chunk_;
    size_t chunk_bytes_;
    std::vector<Chunk> chunks_;
    uint8_t *next_ = nullptr;
    uint8_t *end_ = nullptr;
    std::vector<quon_flow *> free_; // released records, cleared, the latest last
};

// A 64-bit hash of the key: the same fields as FlowKeyHash, mixed a word at
// a time, cheap and spread well enough for a power-of-two table.
inline uint64_t flow_key_hash(const FlowKey &key) {
    auto mix = [](uint64_t hash, uint64_t word) {
        hash ^= word;
        hash *= 0x9E3779B97F4A7C15ull;
        return hash ^ (hash >> 29);
    };
    uint64_t words[4];
    uint64_t hash = uint64_t{key.vlan} << 16 | uint64_t{key.transport} << 8 | key.ip_version;
    hash = mix(hash, uint64_t{key.low.port} << 16 | key.high.port);
    const size_t address_length = key.ip_version == 4 ? 4 : 16;
    std::memset(words, 0, sizeof words);
    std::memcpy(words, key.low.address, address_length);
    std::memcpy(reinterpret_cast<uint8_t *>(words) + 16, key.high.address, address_length);
    for (uint64_t word : words)
        hash = mix(hash, word);
    return hash | 1; // 0 marks an empty slot
}

template <typename Value> class FlowTable {
public:
    explicit FlowTable(size_t expected = 1024) {
        size_t capacity = 16;
        while (capacity < expected * 2)
            capacity *= 2;
        allocate(capacity);
    }
    FlowTable(const FlowTable &) = delete;
    FlowTable &operator=(const FlowTable &) = delete;
    ~FlowTable() { munmap(slots_, bytes()); }

    // The value of the key's slot, made with `fresh` when the key is new;
    // `inserted` says which. NULL when the table cannot grow.
    template <typename Make> Value *find_or_insert(const FlowKey &key, bool *inserted, Make fresh) {
        return find_or_insert(key, flow_key_hash(key), inserted, fresh);
    }

    // The same with the key's hash (flow_key_hash) computed already.
    template <typename Make>
    Value *find_or_insert(const FlowKey &key, uint64_t hash, bool *inserted, Make fresh) {
        for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
            Slot &slot = slots_[at];
            if (slot.hash == hash && slot.key == key) {
                *inserted = false;
                return &slot.value;
            }
            if (slot.hash == 0) {
                if ((size_ + 1) * 4 > (mask_ + 1) * 3) { // over three quarters full
                    if (!grow())
                        return nullptr;
                    return find_or_insert(key, hash, inserted, fresh);
                }
                slot.hash = hash;
                slot.key = key;
                slot.value = fresh();
                size_++;
                *inserted = true;
                return &slot.value;
            }
        }
    }

    // Asks for the line of the key's first slot, so that a lookup a few
    // packets later finds it in the cache.
    void prefetch(uint64_t hash) const { __builtin_prefetch(&slots_[hash & mask_], 1); }

    size_t size() const { return size_; }
    size_t bytes() const { return (mask_ + 1) * sizeof(Slot); }

    template <typename Visit> void for_each(Visit visit) {
        for (size_t at = 0; at <= mask_; at++)
            if (slots_[at].hash != 0)
                visit(slots_[at].key, slots_[at].value);
    }

    // Visits every entry and empties the table, which keeps its size and
    // its pages for the next flows.
    template <typename Visit> void drain(Visit visit) {
        for (size_t at = 0; at <= mask_ && size_ > 0; at++)
            if (slots_[at].hash != 0) {
                visit(slots_[at].key, slots_[at].value);
                slots_[at].hash = 0;
                size_--;
            }
    }

private:
    struct alignas(64) Slot {
        uint64_t hash; // 0: empty
        FlowKey key;
        Value value;
    };

    void allocate(size_t capacity) {
        slots_ = static_cast<Slot *>(map_zeroed(capacity * sizeof(Slot)));
        if (!slots_)
            throw std::bad_alloc();
        mask_ = capacity - 1;
    }

    bool grow() {
        Slot *old = slots_;
        const size_t old_capacity = mask_ + 1;
        auto *bigger = static_cast<Slot *>(map_zeroed(old_capacity * 2 * sizeof(Slot)));
        if (!bigger)
            return false;
        slots_ = bigger;
        mask_ = old_capacity * 2 - 1;
        for (size_t i = 0; i < old_capacity; i++) {
            if (old[i].hash == 0)
                continue;
            size_t at = old[i].hash & mask_;
            while (slots_[at].hash != 0)
                at = (at + 1) & mask_;
            slots_[at] = old[i];
        }
        munmap(old, old_capacity * sizeof(Slot));
        return true;
    }

    Slot *slots_ = nullptr;
    size_t mask_ = 0;
    size_t size_ = 0;
};

} // namespace pcap_flows

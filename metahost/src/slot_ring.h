// A ring of slots addressed by ever-growing sequence numbers, made a block
// at a time when first reached: a short run does not fault in the memory of
// a window sized for a long one.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace metahost {

template <typename Slot>
class SlotRing {
public:
    explicit SlotRing(size_t size) : size_(size), blocks_((size + kBlock - 1) / kBlock) {}

    size_t size() const { return size_; }

    // The slot of `seq`, made if it is not yet. Callers hold whatever lock
    // guards the ring.
    Slot& operator[](size_t seq) {
        const size_t i = seq % size_;
        std::unique_ptr<Slot[]>& block = blocks_[i / kBlock];
        if (!block) block = std::make_unique<Slot[]>(kBlock);
        return block[i % kBlock];
    }

private:
    static constexpr size_t kBlock = 256;
    size_t size_;
    std::vector<std::unique_ptr<Slot[]>> blocks_;
};

}  // namespace metahost

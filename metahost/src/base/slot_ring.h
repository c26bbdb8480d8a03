// A ring of slots addressed by ever-growing sequence numbers, made a block
// at a time when first reached: a short run does not fault in the memory of
// a window sized for a long one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace metahost {

template <typename Slot>
class SlotRing {
public:
    explicit SlotRing(size_t size)
        : size_(size), block_(std::min(size, kMostBlock)), blocks_((size + block_ - 1) / block_) {}

    size_t size() const { return size_; }

    // The slot of `seq`, made if it is not yet. Callers hold whatever lock
    // guards the ring.
    Slot& operator[](size_t seq) {
        const size_t i = seq % size_;
        std::unique_ptr<Slot[]>& block = blocks_[i / block_];
        if (!block) block = std::make_unique<Slot[]>(block_);
        return block[i % block_];
    }

private:
    static constexpr size_t kMostBlock = 256;
    size_t size_;
    size_t block_;  // slots made at a time: no more than the ring holds
    std::vector<std::unique_ptr<Slot[]>> blocks_;
};

}  // namespace metahost

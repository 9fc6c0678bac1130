#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "text/decimal.h"
#include "text/std_compat.h"
#include "text/step_copy.h"

namespace rnd {

// The text of the numbers that follow from a segment's beat frequency and
// carrier, kept for the pairs met so far. A session's beat frequency is one of
// at most 32768 tenths and its carrier follows from it, so the same few pairs
// come back again and again, and their text is made once instead of every
// time. The file and the console each keep their own. Every text handed out
// has kCopyStep bytes of room after it, for copyInSteps().
class TextCache {
 public:
  // Two texts made together, such as the beat frequency's and the carrier's.
  struct Texts {
    std::string_view first;
    std::string_view second;
  };

  TextCache() : slots_(new Slot[kSlots]) {}

  // Starts to bring the slot of a pair that is to come into the processor's
  // cache, while other work is done: after each write of a long session the
  // system's copy of it has pushed most slots out. Always inlined: GCC takes
  // a function that does nothing but prefetch for one without effect, and
  // drops every call of it.
  [[gnu::always_inline]] void prefetch(float beatfreq) const {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(&slots_[slotOf(beatfreq)]);
#else
    (void)beatfreq;
#endif
  }

  // The texts for the pair, valid until the next call. When they are not
  // kept, make(out, split) writes both, one after the other, from out on,
  // sets split to the length of the first and returns the end; it has room
  // for 2 * kMaxDecimalChars.
  template <typename Make>
  Texts find(float beatfreq, float carrier, Make make) {
    const std::uint64_t key =
        (std::uint64_t{bitCast<std::uint32_t>(beatfreq)} << 32) | bitCast<std::uint32_t>(carrier);
    Slot& slot = slots_[slotOf(beatfreq)];
    if (slot.size == 0 || slot.key != key) {
      std::size_t split = 0;
      const auto made = static_cast<std::size_t>(make(spare_, split) - spare_);
      // Texts too long to keep (huge values) are made each time they come.
      if (made > kRoom) return {{spare_, split}, {spare_ + split, made - split}};
      std::memcpy(slot.text, spare_, made);
      slot.key = key;
      slot.size = static_cast<std::uint8_t>(made);
      slot.split = static_cast<std::uint8_t>(split);
    }
    const std::size_t size = slot.size;
    const std::size_t split = slot.split;
    return {{slot.text, split}, {slot.text + split, size - split}};
  }

 private:
  static constexpr std::size_t kSlots = 1024;  // a power of two

  // The longest pair of texts kept: one slot is one line of the processor's
  // cache.
  static constexpr std::size_t kRoom = 38;

  struct alignas(64) Slot {
    std::uint64_t key = 0;
    std::uint8_t size = 0;  // 0: empty
    std::uint8_t split = 0;
    char text[kRoom + kCopyStep];
  };
  static_assert(sizeof(Slot) == 64);

  // Each slot holds one pair. The slot is chosen by the beat frequency's tenths,
  // so that up to 1024 neighbouring tenths never push one another out.
  static std::size_t slotOf(float beatfreq) {
    const float tenths = beatfreq * 10.0f;
    if (tenths > -1e9f && tenths < 1e9f) {
      const auto whole = static_cast<std::int32_t>(tenths < 0 ? tenths - 0.5f : tenths + 0.5f);
      return static_cast<std::uint32_t>(whole) & (kSlots - 1);
    }
    return (bitCast<std::uint32_t>(beatfreq) * 2654435761u) >> 22;  // the top 10 bits
  }

  std::unique_ptr<Slot[]> slots_;
  char spare_[2 * kMaxDecimalChars + kCopyStep] = {};
};

}  // namespace rnd

#include "model/hashed_context_set.h"

// A bucket is one 64-byte cache line, so a lookup reads one line:
//
//   byte 0     2     4     12    14   15       22             57       64
//        +-----+-----+ ... +-----+----+--------+----- ... ----+--------+
//        |chk 0|chk 1|     |chk 6|rec | slot 0 |              | slot 6 |
//        +-----+-----+ ... +-----+----+--------+----- ... ----+--------+
//
//   chk k  16-bit checksum of slot k: the context hash's top half
//   rec    newest slot in bits 0-3, the one before it in bits 4-7 (15: none)
//
// A slot holds the bit-history states of a group of the byte's bits under
// one context; its byte 0 is also its priority for replacement:
//
//   slot byte     0          1..2                 3..6
//   bits 0-1      bit 0      bit 1 (by bit 0)     [3] run count, [4] run byte
//   bits 2-4      bit 2      bit 3 (by bit 2)     bit 4 (by bits 2-3)
//   bits 5-7      bit 5      bit 6 (by bit 5)     bit 7 (by bits 5-6)
//
// Per context, the bucket of key k is (hash + k) masked, k the partial byte
// when the group begins; the misses are fetched a bit or more ahead:
//
//   byte boundary  set_context(); prefetch(): the bucket of key 1
//   bit 0          lookup, key 1; the last byte's run record learns it
//   bit 1          state from the slot; fetch both buckets bit 2 may use
//   bit 2          lookup, key 4..7
//   bit 3          state from the slot
//   bit 4          state from the slot; fetch both buckets bit 5 may use
//   bit 5          lookup, key 32..63
//   bits 6, 7      state from the slot

#include <bit>
#include <cassert>
#include <cstring>
#include <type_traits>

#include "model/context_step.h"
#include "model/deferred_inputs.h"
#include "model/slot_match.h"
#include "model/state_prob_map.h"

namespace zorvix {

using context_step::kLoop;

namespace {

// Runs f(std::integral_constant<int, J>{}) with J = bit (0..7): the context
// loop is compiled for each bit position, as with_row_count does for the
// mixer's rows.
template <typename F>
inline int with_bit_position(int bit, F&& f) {
  switch (bit) {
    case 0:
      return f(std::integral_constant<int, 0>{});
    case 1:
      return f(std::integral_constant<int, 1>{});
    case 2:
      return f(std::integral_constant<int, 2>{});
    case 3:
      return f(std::integral_constant<int, 3>{});
    case 4:
      return f(std::integral_constant<int, 4>{});
    case 5:
      return f(std::integral_constant<int, 5>{});
    case 6:
      return f(std::integral_constant<int, 6>{});
    default:
      return f(std::integral_constant<int, 7>{});
  }
}

}  // namespace

HashedContextSet::HashedContextSet(MemoryTally& tally, int32_t size_bytes, int contexts)
    : table_(tally, size_bytes),
      bucket_mask_(uint32_t(size_bytes / 64 - 1)),
      contexts_(tally, contexts),
      maps_(tally, contexts * 256) {
  assert(size_bytes >= 16384 && std::has_single_bit(uint32_t(size_bytes)));
  assert(contexts <= kMaxContexts);
  uint8_t* slot0 = table_.data() + kSlotBase;
  for (int i = 0; i < contexts; ++i) {
    contexts_[size_t(i)] = Context{slot0, slot0, slot0 + 3, 0, 0, 0};
    for (int s = 0; s < 256; ++s) maps_[size_t(i * 256 + s)] = state_prob_initial(s);
  }
}

// Found, the newest slot is taken first and then the first match in slot
// order (only empty slots, checksum 0, can match twice). All seven checksums
// are compared at once, and the lookup stays inline unless it misses; the
// recency byte is written back unchanged when the newest slot was found.
inline uint8_t* HashedContextSet::find_slot(uint32_t h, uint32_t k) {
  uint8_t* const b = table_.data() + size_t((h + k) & bucket_mask_) * 64;  // as bucket(h + k)
  const uint16_t c = uint16_t(h >> 16);
  const unsigned found = matching_slots(b, c);
  if (found == 0) return new_slot(b, c);
  const size_t recency = b[kRecency];
  const size_t u = recency & 15;
  const bool newest = (found >> u) & 1;
  const size_t s = newest ? u : size_t(std::countr_zero(found));
  b[kRecency] = uint8_t(newest ? recency : ((recency << 4) & 255) | s);
  return b + kSlotBase + 7 * s;  // unsigned and full width throughout: no extension
}

uint8_t* HashedContextSet::lookup(uint32_t h, uint32_t k) { return find_slot(h, k); }

[[gnu::noinline]] uint8_t* HashedContextSet::new_slot(uint8_t* bucket, uint16_t c) {
  const int recency = bucket[kRecency];
  // The first slot of least priority but the two newest, without branches:
  // each slot's key is its priority and then its number, the two newest
  // (15: none) get a key above any other, and the least key wins.
  unsigned keys[16];
  for (int s = 0; s < 7; ++s) keys[s] = unsigned(bucket[kSlotBase + 7 * s]) << 3 | unsigned(s);
  keys[recency & 15] = ~0u;
  keys[recency >> 4] = ~0u;
  unsigned least = keys[0];
  for (int s = 1; s < 7; ++s) least = keys[s] < least ? keys[s] : least;
  const int candidate = int(least & 7);
  bucket[kRecency] = uint8_t(0xF0 | candidate);
  std::memcpy(bucket + 2 * candidate, &c, 2);
  uint8_t* slot = bucket + kSlotBase + 7 * candidate;
  std::memset(slot, 0, 7);
  return slot;
}

int HashedContextSet::contribute(MixerInputs& m, const CodingState& st, LaggedRandom& random) {
  if (m.deferred()) [[unlikely]]
    return defer(m, st, random);
  // One store writes a context's six inputs and two lanes past them, which
  // the next context writes again; the last context may do so while the
  // mixer has room for the two.
  if (m.input_count() + kInputsPerContext * set_count_ + 2 > m.capacity()) {
    return step_contexts<Inputs::now_narrow>(m, st, random);
  }
  return step_contexts<Inputs::now>(m, st, random);
}

int HashedContextSet::defer(MixerInputs& m, const CodingState& st, LaggedRandom& random) {
  if (!deferring_) m.deferred()->holds().take(*this);
  return step_contexts<Inputs::later>(m, st, random);
}

template <HashedContextSet::Inputs Where>
int HashedContextSet::step_contexts(MixerInputs& m, const CodingState& st, LaggedRandom& random) {
  return with_bit_position(st.bit_index,
                           [&](auto bit) { return step_contexts<decltype(bit)::value, Where>(m, st, random); });
}

// J is the bit position of the coming bit; partial holds the J bits before it.
// Every context does its table half before the next context starts:
// contexts can share a slot, and a lookup or a preset writes bytes that a
// later context's state may point into. So the bytes the input half needs
// are read here, at the step, and nowhere later.
template <int J, bool RunInput>
inline HashedContextSet::StepRead HashedContextSet::table_half(Context* cx, int y, int p, int c1,
                                                               LaggedRandom& random) {
  const uint8_t* const next = kLoop.next[y];
  {
    uint8_t* const state = cx->state;
    int s = next[*state];
    if (s >= 204) {
      // High counts are discounted at random: stay with probability 2^-k.
      const int k = (452 - s) >> 3;
      if (random.next() << k) s -= 4;
    }
    *state = uint8_t(s);
  }

  uint8_t* state;
  int count;  // the run record, read once: the stores below may alias it
  int v;
  if (J == 0) {
    uint8_t* const slot = find_slot(cx->hash, 1);
    if (slot[3] == 2) {
      // Seen once before, followed by the run byte: preset the states of
      // the byte's other two groups as after one sighting of that byte.
      const int f = slot[4] + 256;
      uint8_t* s2 = find_slot(cx->hash, uint32_t(f >> 6));
      s2[0] = uint8_t(((f >> 5) & 1) + 1);
      s2[1 + ((f >> 5) & 1)] = uint8_t(((f >> 4) & 1) + 1);
      s2[3 + ((f >> 4) & 3)] = uint8_t(((f >> 3) & 1) + 1);
      uint8_t* s5 = find_slot(cx->hash, uint32_t(f >> 3));
      s5[0] = uint8_t(((f >> 2) & 1) + 1);
      s5[1 + ((f >> 2) & 1)] = uint8_t(((f >> 1) & 1) + 1);
      s5[3 + ((f >> 1) & 3)] = uint8_t((f & 1) + 1);
      slot[6] = 0;
    }
    // The previous byte's run record learns the byte just coded.
    // Without branches, which would follow the data: a first byte counts
    // 2, a changed byte 1, the same byte 2 more (to 254 or 255).
    uint8_t* const last_run = cx->run;
    const int last_count = last_run[0];
    const int repeated = last_count < 254 ? last_count + 2 : last_count;
    const int changed = last_run[1] != c1 ? 1 : repeated;
    last_run[0] = uint8_t(last_count == 0 ? 2 : changed);
    last_run[1] = uint8_t(c1);
    cx->slot = slot;
    cx->run = slot + 3;
    state = slot;
    count = slot[3];
    v = slot[4];
  } else {
    // This context's steps of the bit write no byte of its run record (its
    // lookups are in other buckets).
    const uint8_t* const run = cx->run;
    count = run[0];
    v = run[1];
    // A run count of 0 at bit 2 or later: the byte's first slot was taken
    // by another context (or the context is new), and it has no state. A
    // context new in this byte is common, so the choice is made without a
    // branch where no lookup depends on it.
    const bool lost = J >= 2 && count == 0;
    if (J == 1 || J == 3 || J == 6 || J == 4 || J == 7) {
      cx->none = 0;
      uint8_t* const in_slot = cx->slot + ((J == 4 || J == 7) ? 3 + (p & 3) : 1 + (p & 1));
      state = lost ? &cx->none : in_slot;
      if (J == 1 || J == 4) {  // the next lookup will use key 2p or 2p + 1
        zorvix::prefetch(bucket(cx->hash + uint32_t(2 * p)));
        zorvix::prefetch(bucket(cx->hash + uint32_t(2 * p + 1)));
      }
    } else if (lost) {
      cx->none = 0;
      state = &cx->none;
    } else {
      state = cx->slot = find_slot(cx->hash, uint32_t(p));
    }
  }
  cx->state = state;
  if (!RunInput) return StepRead{count | v << 8, *state};
  return StepRead{context_step::run_input(count, v, J, p), *state};
}

// The one loop: each context's table half, then its input half or, for the
// deferral, what the input half will need.
template <int J, HashedContextSet::Inputs Where>
int HashedContextSet::step_contexts(MixerInputs& m, const CodingState& st, LaggedRandom& random) {
  constexpr bool now = Where != Inputs::later;
  const int y = st.last_bit;
  const int p = st.partial;
  const int c1 = J == 0 ? st.back(1) : 0;
  int result = 0;
  // Locals throughout: the byte stores of the table halves may alias any
  // member, and a member would be loaded again after each.
  const int n = set_count_;
  TableRead* reads = now ? nullptr : m.deferred()->add(this, m.input_count(), n);
  int16_t* out = m.push_inputs(kInputsPerContext * n);
  uint16_t* map = maps_.data();
  Context* cx = contexts_.data();
  for (int i = 0; i < n; ++i, ++cx) {
    const StepRead read = table_half<J, now>(cx, y, p, c1, random);
    if constexpr (now) {
      context_step::input_step(out, map, cx->last, read.state, y, read.run, Where == Inputs::now || i + 1 < n);
      out += kInputsPerContext;
      map += 256;
    } else {
      *reads++ = TableRead{uint16_t(read.run), uint8_t(read.state)};
    }
    result += read.state != 0;
  }
  if (J == 7) set_count_ = 0;
  return result;
}

}  // namespace zorvix

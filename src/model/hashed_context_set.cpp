#include "model/hashed_context_set.h"

#include <cstring>

#include "model/bit_history_table.h"
#include "model/numeric_tables.h"
#include "model/state_prob_map.h"

namespace zorvix {

namespace {

constexpr int kSlotBase = 15;  // slots follow 7 checksums and the recency byte
constexpr int kRecency = 14;

inline uint16_t checksum_at(const uint8_t* bucket, int k) {
  uint16_t c;
  std::memcpy(&c, bucket + 2 * k, 2);
  return c;
}

}  // namespace

HashedContextSet::HashedContextSet(MemoryTally& tally, int32_t size_bytes, int contexts)
    : table_(tally, size_bytes), bucket_mask_(uint32_t(size_bytes / 64 - 1)), contexts_(contexts),
      hashes_(tally, contexts), state_ptr_(tally, contexts), slot_ptr_(tally, contexts),
      run_ptr_(tally, contexts), maps_(tally, contexts * 256), map_last_(tally, contexts) {
  uint8_t* slot0 = table_.data() + kSlotBase;
  for (int i = 0; i < contexts; ++i) {
    state_ptr_[size_t(i)] = slot0;
    slot_ptr_[size_t(i)] = slot0;
    run_ptr_[size_t(i)] = slot0 + 3;
    for (int s = 0; s < 256; ++s) maps_[size_t(i * 256 + s)] = state_prob_initial(s);
  }
}

uint8_t* HashedContextSet::lookup(uint32_t h, uint32_t k) {
  uint8_t* bucket = table_.data() + size_t((h + k) & bucket_mask_) * 64;
  uint16_t c = uint16_t(h >> 16);
  int recency = bucket[kRecency];
  int u = recency & 15;
  int u2 = recency >> 4;
  if (checksum_at(bucket, u) == c) return bucket + kSlotBase + 7 * u;
  int candidate = 0;
  int priority = 65535;
  for (int s = 0; s < 7; ++s) {
    if (checksum_at(bucket, s) == c) {
      bucket[kRecency] = uint8_t(((recency << 4) & 255) | s);
      return bucket + kSlotBase + 7 * s;
    }
    if (s != u && s != u2 && bucket[kSlotBase + 7 * s] < priority) {
      priority = bucket[kSlotBase + 7 * s];
      candidate = s;
    }
  }
  bucket[kRecency] = uint8_t(0xF0 | candidate);
  std::memcpy(bucket + 2 * candidate, &c, 2);
  uint8_t* slot = bucket + kSlotBase + 7 * candidate;
  std::memset(slot, 0, 7);
  return slot;
}

int HashedContextSet::contribute(NeuralMixer& m, const CodingState& st, LaggedRandom& random) {
  const int y = st.last_bit;
  const int j = st.bit_index;
  const int p = st.partial;
  const int c1 = st.back(1);
  int result = 0;
  for (int i = 0; i < set_count_; ++i) {
    uint8_t*& state = state_ptr_[size_t(i)];
    uint8_t*& slot = slot_ptr_[size_t(i)];
    uint8_t*& run = run_ptr_[size_t(i)];
    if (state) {
      int s = next_state(*state, y);
      if (s >= 204) {
        uint32_t r = random.next();
        int k = (452 - s) >> 3;
        if (r << k) s -= 4;
      }
      *state = uint8_t(s);
    }
    if (j >= 2 && run[0] == 0) {
      state = nullptr;
    } else if (j == 1 || j == 3 || j == 6) {
      state = slot + 1 + (p & 1);
    } else if (j == 4 || j == 7) {
      state = slot + 3 + (p & 3);
    } else {
      slot = lookup(hashes_[size_t(i)], uint32_t(p));
      state = slot;
      if (j == 0) {
        if (slot[3] == 2) {
          int f = slot[4] + 256;
          uint8_t* s2 = lookup(hashes_[size_t(i)], uint32_t(f >> 6));
          s2[0] = uint8_t(((f >> 5) & 1) + 1);
          s2[1 + ((f >> 5) & 1)] = uint8_t(((f >> 4) & 1) + 1);
          s2[3 + ((f >> 4) & 3)] = uint8_t(((f >> 3) & 1) + 1);
          uint8_t* s5 = lookup(hashes_[size_t(i)], uint32_t(f >> 3));
          s5[0] = uint8_t(((f >> 2) & 1) + 1);
          s5[1 + ((f >> 2) & 1)] = uint8_t(((f >> 1) & 1) + 1);
          s5[3 + ((f >> 1) & 3)] = uint8_t((f & 1) + 1);
          slot[6] = 0;
        }
        if (run[0] == 0) {
          run[0] = 2;
          run[1] = uint8_t(c1);
        } else if (run[1] != c1) {
          run[0] = 1;
          run[1] = uint8_t(c1);
        } else if (run[0] < 254) {
          run[0] = uint8_t(run[0] + 2);
        }
        run = slot + 3;
      }
    }

    int count = run[0];
    int v = run[1];
    if (((v + 256) >> (8 - j)) == p) {
      int b = (v >> (7 - j)) & 1;
      int size = log_scaled(count + 1) * ((count & 1) ? 4 : 8);
      m.push_input(b ? size : -size);
    } else {
      m.push_input(0);
    }

    int s = state ? *state : 0;
    int z = kBitHistoryTable[s].count0 == 0;
    int o = kBitHistoryTable[s].count1 == 0;
    uint16_t* map = maps_.data() + i * 256;
    int32_t& last = map_last_[size_t(i)];
    map[last] = state_prob_step(map[last], y);
    last = s;
    int q12 = map[s] >> 4;
    int stretch = logit(q12) >> 2;
    int q = q12 >> 4;
    m.push_input(stretch);
    m.push_input(2 * q - 255);
    m.push_input((z - o) * stretch);
    m.push_input((z ? q : 0) - (o ? 255 - q : 0));
    m.push_input((o ? q : 0) - (z ? 255 - q : 0));
    if (s) ++result;
  }
  if (j == 7) set_count_ = 0;
  return result;
}

}  // namespace zorvix

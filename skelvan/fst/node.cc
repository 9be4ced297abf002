#include "skelvan/fst/node.h"

#include <cstring>

// The byte layouts are described where they are written, in node_writer.cc.
// A node is read from its state byte downwards; every position computed here
// is checked against the node area [16, size - 16) before anything is read.

namespace skelvan::fst {

bool Node::decode(std::span<const std::uint8_t> bytes, std::uint64_t version, std::uint64_t address,
                  Node* out) {
  Node& n = *out;
  n = Node();
  n.data_ = bytes.data();
  if (address == kEmptyAddress) return true;
  if (address < kHeaderSize || address + kFooterSize >= bytes.size()) return false;

  // Bytes available below `address` inside the node area.
  const std::uint64_t below = address - kHeaderSize;
  const std::uint8_t state = bytes[address];
  switch (state >> 6) {
    case 0b11: {  // StateOneTransAdjacent
      n.kind_ = Kind::kOneTransAdjacent;
      n.is_final_ = false;
      n.len_ = 1;
      const std::uint8_t index = state & 0x3F;
      if (index != 0) {
        n.one_input_ = common_input(index);
        n.start_ = address;
      } else {
        if (below < 1) return false;
        n.one_input_ = bytes[address - 1];
        n.start_ = address - 1;
      }
      return true;
    }
    case 0b10: {  // StateOneTrans
      n.kind_ = Kind::kOneTrans;
      n.is_final_ = false;
      n.len_ = 1;
      const std::uint8_t index = state & 0x3F;
      std::uint64_t used = 1;  // bytes consumed below the state byte
      if (index != 0) {
        n.one_input_ = common_input(index);
      } else {
        if (below < used) return false;
        n.one_input_ = bytes[address - used];
        ++used;
      }
      if (below < used) return false;
      const std::uint64_t sizes_at = address - used;
      const std::uint8_t sizes = bytes[sizes_at];
      n.delta_size_ = sizes >> 4;
      n.output_size_ = sizes & 0x0F;
      if (n.delta_size_ > 8 || n.output_size_ > 8) return false;
      const std::uint64_t need = n.delta_size_ + n.output_size_;
      if (sizes_at - kHeaderSize < need) return false;
      n.deltas_top_ = sizes_at;
      n.start_ = sizes_at - need;
      return true;
    }
    default: {  // StateAnyTrans
      n.kind_ = Kind::kAnyTrans;
      n.is_final_ = (state & 0x40) != 0;
      std::uint64_t used = 1;
      std::uint32_t count = state & 0x3F;
      if (count == 0) {
        if (below < used) return false;
        const std::uint8_t c = bytes[address - used];
        count = c == 1 ? 256 : c;
        ++used;
      }
      if (below < used) return false;
      const std::uint64_t sizes_at = address - used;
      const std::uint8_t sizes = bytes[sizes_at];
      n.delta_size_ = sizes >> 4;
      n.output_size_ = sizes & 0x0F;
      if (n.delta_size_ > 8 || n.output_size_ > 8) return false;
      n.len_ = static_cast<std::uint16_t>(count);
      n.has_index_ = version >= 2 && count > kIndexThreshold;
      const std::uint64_t index_bytes = n.has_index_ ? 256 : 0;
      const bool has_final_output = n.is_final_ && n.output_size_ != 0;
      const std::uint64_t need = index_bytes + count * (1 + n.delta_size_ + n.output_size_) +
                                 (has_final_output ? n.output_size_ : 0);
      if (sizes_at - kHeaderSize < need) return false;
      n.inputs_lo_ = sizes_at - index_bytes - count;
      n.deltas_top_ = n.inputs_lo_;
      n.start_ = sizes_at - need;
      if (has_final_output) n.final_output_ = unpack_uint(n.data_ + n.start_, n.output_size_);
      return true;
    }
  }
}

std::uint8_t Node::input(std::uint32_t i) const {
  if (kind_ == Kind::kAnyTrans) return data_[inputs_lo_ + len_ - 1 - i];
  return one_input_;
}

int Node::find_input(std::uint8_t input) const {
  switch (kind_) {
    case Kind::kEmptyFinal:
      return -1;
    case Kind::kOneTransAdjacent:
    case Kind::kOneTrans:
      return one_input_ == input ? 0 : -1;
    case Kind::kAnyTrans:
      break;
  }
  if (has_index_) {
    const std::uint8_t position = data_[inputs_lo_ + len_ + input];
    return position < len_ ? position : -1;
  }
  // Inputs are stored last transition first: the byte at offset j from the
  // bottom is transition len - 1 - j.
  const void* found = std::memchr(data_ + inputs_lo_, input, len_);
  if (found == nullptr) return -1;
  const auto j =
      static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(found) - (data_ + inputs_lo_));
  return static_cast<int>(len_ - 1 - j);
}

std::uint32_t Node::first_above(std::uint8_t input) const {
  std::uint32_t i = 0;
  while (i < len_ && this->input(i) <= input) ++i;
  return i;
}

NodeTransition Node::transition(std::uint32_t i) const {
  switch (kind_) {
    case Kind::kOneTransAdjacent:
      return {one_input_, 0, start_ - 1};
    case Kind::kOneTrans: {
      const std::uint64_t delta = unpack_uint(data_ + deltas_top_ - delta_size_, delta_size_);
      const std::uint64_t output =
          unpack_uint(data_ + deltas_top_ - delta_size_ - output_size_, output_size_);
      return {one_input_, output, target_of(delta)};
    }
    case Kind::kAnyTrans:
    case Kind::kEmptyFinal:
      break;
  }
  const std::uint64_t delta_at = deltas_top_ - std::uint64_t{i + 1} * delta_size_;
  const std::uint64_t outputs_top = deltas_top_ - std::uint64_t{len_} * delta_size_;
  const std::uint64_t output_at = outputs_top - std::uint64_t{i + 1} * output_size_;
  return {input(i), unpack_uint(data_ + output_at, output_size_),
          target_of(unpack_uint(data_ + delta_at, delta_size_))};
}

}  // namespace skelvan::fst

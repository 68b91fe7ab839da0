// The opcode table of opcodes.def indexed by number.
#include "pl/word_code.h"

#include <array>

namespace {

// Expanding the table's OP lines fills the slot at their own number, so a gap in the numbering
// keeps a zeroed row whose assigned is false.
constexpr std::array<OpInfo, OP_MAX + 1> make_op_tab() {
  std::array<OpInfo, OP_MAX + 1> t{};
#define OP(no, name, mnem, text, words, area) t[no] = OpInfo{mnem, text, words, true};
#include "pl/opcodes.def"
#undef OP
  return t;
}

constexpr std::array<OpInfo, OP_MAX + 1> op_infos = make_op_tab();
constexpr OpInfo kUnassigned = {nullptr, nullptr, 0, false};

}  // namespace

const OpInfo &op_info(int32_t op) {
  // The range test must precede the indexing.
  if (op < 0 || op > OP_MAX) return kUnassigned;
  return op_infos[(size_t)op];
}

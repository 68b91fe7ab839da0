// Packing of a job's arguments (job_param.h).
#include "catalog/job/job_param.h"

#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"

namespace {
constexpr int E_ARG_TOO_LONG = 1279;
}

// The first byte is a running item count, raised once an item's bytes are in. Slot 2 alone, with
// type 7 and a 3-byte value, packs as 1, 2, 7, 3 and the value: 7 bytes.
void pack_job_params(int count, const JobParam *slots, ZMVar *out) {
  std::vector<uint8_t> b(1, 0);
  for (int i = 0; i < count && i < JOB_PARAM_MAX; ++i) {
    if (!slots[i].type) continue;
    const ZMVar *v = &slots[i].value;
    // A null and a zero-length value both pack as length 0, so unpacking cannot tell them apart.
    uint32_t L = var_is_null(v) ? 0 : var_len(v);
    if (L > (uint32_t)JOB_PARAM_VALUE_MAX) zm_raise(ERROR, E_ARG_TOO_LONG);
    b.push_back((uint8_t)i);
    b.push_back((uint8_t)slots[i].type);
    b.push_back((uint8_t)L);
    if (L) b.insert(b.end(), (const uint8_t *)var_ptr(v), (const uint8_t *)var_ptr(v) + L);
    ++b[0];
  }
  if (out->len & VF_OBJECT) var_release(out);
  SetData(out, b.data(), (uint32_t)b.size());
}

// Slots that no item names keep their old contents, and items decoded before a cut-off one stay
// written although the result is 0.
int unpack_job_params0(JobParam *slots, const uint8_t *packed, int len) {
  if (!packed || len < 1) return 0;
  int n = (int8_t)packed[0];
  if (n <= 0) return 1;
  int pos = 1;
  for (int k = 0; k < n; ++k) {
    if (pos + 3 > len) return 0;
    int slot = packed[pos], type = (int8_t)packed[pos + 1], L = packed[pos + 2];
    if (pos + 3 + L > len || slot >= JOB_PARAM_MAX) return 0;
    JobParam &p = slots[slot];
    p.type = type;
    memset((void *)&p.value, 0, sizeof p.value);
    if (L) mcSetData(curr_mem(), &p.value, packed + pos + 3, (uint32_t)L);
    else SetData(&p.value, "", 0);
    pos += 3 + L;
  }
  return 1;
}

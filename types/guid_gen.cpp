// GUID generators (guid_type.h): SYS_GUID, NEWID and GEN_RANDOM_UUID draw
// random version-4 identifiers from the kernel (getrandom); UUID and
// SYS_UUID take the node-based identifier the catalog allocates.
//
// Why not rand(): SRAND seeds the C library's generator from SQL, so an
// identifier drawn from it could be predicted or repeated by any session.
#include "base/err.h"
#include "text/mpi.h"
#include "types/guid_type.h"
#include "types/late_hooks.h"
#include "types/zm_var.h"

namespace {

void set_text(ZMVar *r, const uint8_t *bytes) {
  char text[36];
  guid2str(bytes, text, true);
  SetStr(r, text, sizeof text);
}

}  // namespace

void create_guid_v4(uint8_t *bytes) {
  // Error 172 "系统错误": without the kernel's bytes there is no identifier
  // worth handing out (a fixed one would repeat).
  if (spRandomBytes(bytes, GUID_LEN) != 0) zm_raise(ERROR, 172);
  bytes[6] = (uint8_t)((bytes[6] & 0x0F) | 0x40);
  bytes[8] = (uint8_t)((bytes[8] & 0x3F) | 0x80);
}

void get_sys_guid(ZMVar *, ZMVar *r) {
  uint8_t g[GUID_LEN];
  create_guid_v4(g);
  SetData(r, g, GUID_LEN);
}

void get_uuid_v4(ZMVar *, ZMVar *r) {
  uint8_t g[GUID_LEN];
  create_guid_v4(g);
  set_text(r, g);
}

void get_sys_uuid(ZMVar *, ZMVar *r) {
  uint8_t g[GUID_LEN] = {};
  guid_hooks("UUID")->alloc_guid(g);
  set_text(r, g);
}

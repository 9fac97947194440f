// A TCG plugin for QEMU that counts the guest instructions it executes, so
// that the benchmark can measure a free-running QEMU without -icount.
//
//   qemu-system-arm ... -plugin libhuectl_qemu_counter.so,counter=PATH
//
// PATH is an existing file of at least 8 bytes; the plugin maps it shared
// and adds each translation block's instruction count to its first 8 bytes
// (native byte order) inline, as the block starts, where the benchmark reads
// it while QEMU runs. Without -icount a block runs to its end unless an
// exception cuts it short, which the images measured do not raise.
//
// The few declarations of QEMU's plugin interface (version 1, QEMU 7) that
// this needs are written out here: Debian ships the interface in the
// emulator's binary but no header for it.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {

using qemu_plugin_id_t = uint64_t;
struct qemu_info_t;
struct qemu_plugin_tb;
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };
using qemu_plugin_vcpu_tb_trans_cb_t = void (*)(qemu_plugin_id_t, qemu_plugin_tb*);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
size_t qemu_plugin_tb_n_insns(const qemu_plugin_tb* tb);
void qemu_plugin_register_vcpu_tb_exec_inline(qemu_plugin_tb* tb, qemu_plugin_op op, void* ptr,
                                              uint64_t imm);

__attribute__((visibility("default"))) extern const int qemu_plugin_version;
__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id,
                                                               const qemu_info_t* info, int argc,
                                                               char** argv);
}

const int qemu_plugin_version = 1;

namespace {

uint64_t* g_counter = nullptr;

void onTranslate(qemu_plugin_id_t, qemu_plugin_tb* tb) {
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, g_counter,
                                           qemu_plugin_tb_n_insns(tb));
}

}  // namespace

int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t*, int argc, char** argv) {
  constexpr const char* kKey = "counter=";
  const char* path = nullptr;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], kKey, std::strlen(kKey)) == 0) path = argv[i] + std::strlen(kKey);
  }
  if (path == nullptr) return -1;
  const int fd = ::open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  void* map = ::mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return -1;
  g_counter = static_cast<uint64_t*>(map);
  qemu_plugin_register_vcpu_tb_trans_cb(id, &onTranslate);
  return 0;
}

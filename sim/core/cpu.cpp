/*
 * Runs Thumb code on an emulated Cortex-M4 and turns the core's error codes into C++ exceptions or
 * run results. Memory and hooks are registered with the core first, and run() then executes until
 * a callback stops it or an access or instruction fails. The static callbacks receive their object
 * through the user pointer and leave flags, a stop address or a changed range behind. run() reads
 * the flags and the stop address once the core returns, because the core's error code alone does
 * not tell an exception from a requested stop.
 */
#include "core/cpu.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace huectl::sim {

namespace {

// Setup calls go through here so that a failure throws with the step named. Register accesses and
// run() do not: run() reports through its Result instead.
void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK)
    throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
}

}  // namespace

Cpu::Cpu() {
  check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "open");
  // The model has to be selected before the first call that initialises the engine, such as a
  // mapping or a register access, so it directly follows uc_open.
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4), "select the Cortex-M4");
}

Cpu::~Cpu() {
  if (uc_ != nullptr) uc_close(uc_);
}

void Cpu::mapMemory(uint32_t address, size_t size, void* host, bool writable) {
  // Read-only memory stays executable, so code can run from it, while a store to it raises a
  // protection error that reaches onUnmapped. The core works on host directly, without a copy, so
  // the buffer must stay valid as long as the mapping is used.
  const uint32_t perms = writable ? UC_PROT_ALL : (UC_PROT_READ | UC_PROT_EXEC);
  check(uc_mem_map_ptr(uc_, address, size, perms, host), "map memory");
}

void Cpu::mapMmio(uint32_t address, size_t size, MmioRead read, MmioWrite write, void* user) {
  // user appears twice because the core keeps a separate user pointer for the read and the write
  // callback.
  check(uc_mmio_map(uc_, address, size, read, user, write, user), "map registers");
}

// The core splits an unaligned access into aligned ones before they get here.
uint64_t Cpu::dataRead(uc_struct*, uint64_t offset, unsigned size, void* user) {
  const uint8_t* p = static_cast<DataMapping*>(user)->host + offset;
  switch (size) {  // fixed sizes compile to plain loads
    case 4: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case 1: return *p;
    case 2: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    default: {
      // Starting from zero keeps the bytes above size clear in the returned value.
      uint64_t v = 0;
      std::memcpy(&v, p, size);
      return v;
    }
  }
}

// Notes which bytes a store changed, for the idle-pass check.
void Cpu::dataWrite(uc_struct*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  auto* m = static_cast<DataMapping*>(user);
  uint8_t* p = m->host + offset;
  if (size == 4) {
    uint32_t old;
    std::memcpy(&old, p, 4);
    const uint32_t v = static_cast<uint32_t>(value);
    // A store of the value already there leaves the range alone, so a loop that keeps rewriting
    // the same state still counts as changing nothing.
    if (old == v) return;
    std::memcpy(p, &v, 4);
  } else {
    if (std::memcmp(p, &value, size) == 0) return;
    std::memcpy(p, &value, size);
  }
  const uint32_t a = m->address + static_cast<uint32_t>(offset);
  // One range covers all changes, including untouched bytes between them: a 4-byte store at
  // 0x20000010 and a 1-byte store at 0x20000020 give [0x20000010, 0x20000021).
  m->cpu->dirty_lo_ = std::min(m->cpu->dirty_lo_, a);
  m->cpu->dirty_hi_ = std::max(m->cpu->dirty_hi_, a + size);
}

void Cpu::mapDataMemory(uint32_t address, size_t size, uint8_t* host) {
  // The core keeps the raw pointer to the mapping. Holding each one in its own allocation keeps
  // that pointer valid when the vector grows.
  data_maps_.push_back(std::make_unique<DataMapping>(DataMapping{host, address, this}));
  void* m = data_maps_.back().get();
  check(uc_mmio_map(uc_, address, size, &Cpu::dataRead, m, &Cpu::dataWrite, m), "map data memory");
}

// Serves both the unmapped and the protection hooks. The flag is set even without a fault hook, so
// run() can still classify the failure.
bool Cpu::onUnmapped(uc_struct*, int type, uint64_t address, int size, int64_t, void* user) {
  auto* self = static_cast<Cpu*>(user);
  self->had_fault_ = true;
  Access access = Access::Read;
  bool prot = false;
  switch (type) {
    case UC_MEM_WRITE_UNMAPPED: access = Access::Write; break;
    case UC_MEM_FETCH_UNMAPPED: access = Access::Fetch; break;
    case UC_MEM_WRITE_PROT:
      access = Access::Write;
      prot = true;
      break;
    case UC_MEM_READ_PROT:
      access = Access::Read;
      prot = true;
      break;
    case UC_MEM_FETCH_PROT:
      access = Access::Fetch;
      prot = true;
      break;
    // An unmapped read lands here and keeps the initial values, Read and no protection.
    default: break;
  }
  if (self->fault_hook_ != nullptr) {
    self->fault_hook_(self->fault_user_, access, static_cast<uint32_t>(address),
                      static_cast<unsigned>(size), prot);
  }
  return false;  // stop the run at once
}

void Cpu::onInterrupt(uc_struct* uc, uint32_t number, void* user) {
  auto* self = static_cast<Cpu*>(user);
  self->had_exception_ = true;
  if (self->exception_hook_ != nullptr) self->exception_hook_(self->exception_user_, number);
  // Stopping this way can end the run with UC_ERR_OK, which is why run() looks at had_exception_
  // before the error code.
  uc_emu_stop(uc);
}

void Cpu::setBlockHook(BlockHook hook, void* user) {
  uc_hook h;
  // A begin address above the end address (1, 0) makes the core apply the hook to all addresses.
  check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(hook), user, 1, 0),
        "block hook");
}

void Cpu::setFaultHook(FaultHook hook, void* user) {
  fault_hook_ = hook;
  fault_user_ = user;
  uc_hook h;
  // The core gets this object as user pointer. The caller's own pointer waits in fault_user_ until
  // onUnmapped passes it on.
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&Cpu::onUnmapped), this,
                    1, 0),
        "fault hook");
  check(
      uc_hook_add(uc_, &h, UC_HOOK_MEM_PROT, reinterpret_cast<void*>(&Cpu::onUnmapped), this, 1, 0),
      "protection hook");
}

void Cpu::setExceptionHook(ExceptionHook hook, void* user) {
  exception_hook_ = hook;
  exception_user_ = user;
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Cpu::onInterrupt), this, 1, 0),
        "exception hook");
}

Cpu::Result Cpu::run(uint32_t pc, std::string* error) {
  // Both flags describe a single run and would otherwise carry an old exception or fault into this
  // result.
  had_exception_ = false;
  had_fault_ = false;
  // A Thumb PC is never odd, so the end address is never reached.
  stop_pc_.reset();
  // Bit 0 of the start address selects Thumb state. The two zeros mean no time limit and no
  // instruction limit.
  const uc_err err = uc_emu_start(uc_, pc | 1u, 0xFFFFFFFFull, 0, 0);
  if (stop_pc_) {
    // The PC is put right only after an orderly stop. After an error the core's own PC is left for
    // the caller to examine.
    if (err == UC_ERR_OK) setReg(Reg::Pc, *stop_pc_ | 1u);  // Thumb
    stop_pc_.reset();
  }
  if (had_exception_) return Result::Exception;
  if (err == UC_ERR_OK) return Result::Stopped;
  // The text is written only for a core error: on Stopped, or when the interrupt hook ran, the
  // caller's string keeps its old content.
  if (error != nullptr) *error = uc_strerror(err);
  switch (err) {
    case UC_ERR_INSN_INVALID: return Result::InvalidInstruction;
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_WRITE_PROT:
    case UC_ERR_READ_PROT:
    case UC_ERR_FETCH_PROT:
    case UC_ERR_READ_UNALIGNED:
    case UC_ERR_WRITE_UNALIGNED:
    case UC_ERR_FETCH_UNALIGNED: return Result::MemoryFault;
    case UC_ERR_EXCEPTION: return Result::Exception;
    // An error code not listed above still counts as a memory fault if onUnmapped ran.
    default: return had_fault_ ? Result::MemoryFault : Result::Error;
  }
}

void Cpu::stop() { uc_emu_stop(uc_); }

namespace {

int ucRegister(Reg reg) {
  const unsigned r = static_cast<unsigned>(reg);
  // Relies on R0 to R12 being the first and consecutive values of Reg, as they are consecutive in
  // unicorn's numbering. S0 to S31 are mapped by offset in the same way.
  if (reg <= Reg::R12) return UC_ARM_REG_R0 + static_cast<int>(r);
  if (reg >= Reg::S0 && reg <= Reg::S31)
    return UC_ARM_REG_S0 + static_cast<int>(r - static_cast<unsigned>(Reg::S0));
  switch (reg) {
    case Reg::Sp: return UC_ARM_REG_SP;
    case Reg::Lr: return UC_ARM_REG_LR;
    case Reg::Pc: return UC_ARM_REG_PC;
    case Reg::Xpsr: return UC_ARM_REG_XPSR;
    case Reg::Msp: return UC_ARM_REG_MSP;
    case Reg::Psp: return UC_ARM_REG_PSP;
    case Reg::Primask: return UC_ARM_REG_PRIMASK;
    case Reg::Basepri: return UC_ARM_REG_BASEPRI;
    case Reg::Faultmask: return UC_ARM_REG_FAULTMASK;
    case Reg::Control: return UC_ARM_REG_CONTROL;
    case Reg::Fpscr: return UC_ARM_REG_FPSCR;
    default: return UC_ARM_REG_INVALID;
  }
}

}  // namespace

uint32_t Cpu::reg(Reg reg) const {
  uint32_t v = 0;
  uc_reg_read(uc_, ucRegister(reg), &v);
  return v;
}

void Cpu::setReg(Reg reg, uint32_t value) { uc_reg_write(uc_, ucRegister(reg), &value); }

void Cpu::setFlags(uint32_t nzcv) {
  // The low 28 bits of the argument are ignored, so a whole xPSR value may be passed in.
  const uint32_t v = nzcv & 0xF0000000u;
  uc_reg_write(uc_, UC_ARM_REG_APSR_NZCV, &v);
}

void Cpu::readCore(uint32_t out[16]) const {
  static int ids[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                        UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                        UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                        UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_XPSR};
  void* ptrs[16];
  for (int i = 0; i < 16; ++i) ptrs[i] = &out[i];
  uc_reg_read_batch(uc_, ids, ptrs, 16);
  // Slot 15 holds flags, not the PC. The mask removes the exception number and the Thumb and IT
  // bits: 0x61000003 becomes 0x60000000.
  out[15] &= 0xF80F0000u;  // N, Z, C, V, Q and GE
}

void Cpu::setCodeHook(CodeHook hook, void* user, uint32_t code_begin, uint32_t code_end) {
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(hook), user, 1, 0), "code hook");
  forgetCode(code_begin, code_end - code_begin);
}

void Cpu::addInstructionHook(uint32_t address, CodeHook hook, void* user) {
  uc_hook h;
  // The range includes both ends, so equal bounds select this one address.
  check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(hook), user, address, address),
        "instruction hook");
}

void Cpu::forgetCode(uint32_t address, uint32_t size) {
  // The end is computed in 64 bits so that a range reaching the top of the address space does not
  // wrap: 0xFFFFF000 + 0x1000 gives 0x100000000.
  check(uc_ctl_remove_cache(uc_, address, static_cast<uint64_t>(address) + size), "drop code");
}

}  // namespace huectl::sim

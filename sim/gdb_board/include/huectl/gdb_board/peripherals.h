// The board's register blocks as debuggers show them, made from the models'
// own register and field tables (sim::ChipInfo): the names a view gives the
// blocks, "monitor regs NAME" (every register read without side effects and
// decoded by its fields) and the CMSIS-SVD file that IDE debuggers read for
// their peripheral view. A block the board models appears in both as soon as
// it is in the machine's table.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "huectl/sim/chip.h"

namespace huectl::gdb_board {

// The name a view and the SVD give a block: "GPIOF", "UART0", "SYSCTL",
// "SCB"; an aperture after the first is the name and its bus ("GPIOF_AHB").
std::string peripheralName(const sim::PeripheralInfo& block, size_t aperture = 0);

// The block with that name (any case), and which of its apertures; nullptr
// when there is none.
const sim::PeripheralInfo* findPeripheral(const sim::ChipInfo& chip, std::string_view name,
                                          size_t* aperture);

// Every register of the block at the aperture with its value and fields,
// one line a register. read gives a register's value without side effects
// (nullopt where it cannot be read).
std::string describePeripheral(const sim::PeripheralInfo& block, size_t aperture,
                               const std::function<std::optional<uint32_t>(uint32_t)>& read);

// The blocks by name, for "monitor regs" without one.
std::string listPeripherals(const sim::ChipInfo& chip);

// The chip as a CMSIS-SVD 1.3 document.
std::string svd(const sim::ChipInfo& chip);

}  // namespace huectl::gdb_board

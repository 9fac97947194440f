// Broken copies of a firmware image, to show that the checks catch a fault.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace huectl::soak {

// Copies image to out and sets the start value of the initialised 32-bit
// variable named symbol to value, in the copy's initial data. Returns an empty
// string, or what went wrong.
std::string writeMutant(const std::filesystem::path& image, const std::filesystem::path& out,
                        const std::string& symbol, uint32_t value);

}  // namespace huectl::soak

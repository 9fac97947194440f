// The GDB remote protocol's framing: "$payload#cs" packets, the one-byte
// acknowledgements and the interrupt byte, binary escapes and hex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace huectl::gdb {

// The largest payload the server accepts (announced as PacketSize).
inline constexpr size_t kMaxPacket = 16384;

uint8_t checksum(std::string_view payload);
// "$payload#cs", with '#', '$', '}' and '*' escaped.
std::string frame(std::string_view payload);

// Undoes the "}x" escapes of binary data ("X" packets). Returns nullopt for a
// trailing lone '}'.
std::optional<std::vector<uint8_t>> unescapeBinary(std::string_view data);

std::string toHex(std::span<const uint8_t> bytes);
std::string toHex(std::string_view text);
// Little-endian target words as gdb expects them in "g" and "p" replies.
std::string wordHex(uint64_t value, unsigned bytes);
std::optional<std::vector<uint8_t>> fromHex(std::string_view hex);
// A hex number of at most 16 digits.
std::optional<uint64_t> parseHexNumber(std::string_view hex);
std::optional<uint64_t> parseWordHex(std::string_view hex, unsigned bytes);

// Splits the byte stream from the client into what it carries.
class PacketReader {
 public:
  struct Item {
    enum class Kind {
      Packet,       // payload: a packet with a good checksum
      BadChecksum,  // a packet whose checksum did not match (or was not hex)
      Overlong,     // a packet longer than kMaxPacket, dropped
      Interrupt,    // 0x03 outside a packet
      Ack,          // '+'
      Nak,          // '-'
    };
    Kind kind;
    std::string payload;
  };

  // Feeds bytes; complete items are appended to out. Bytes outside a packet
  // that mean nothing are skipped.
  void feed(std::span<const uint8_t> bytes, std::vector<Item>& out);

 private:
  enum class State { Idle, Payload, Check1, Check2 };
  State state_ = State::Idle;
  std::string payload_;
  bool overlong_ = false;
  uint8_t sum_ = 0;
  char check1_ = 0;
};

}  // namespace huectl::gdb

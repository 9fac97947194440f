#include "huectl/gdb/packet.h"

namespace huectl::gdb {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

uint8_t checksum(std::string_view payload) {
  uint8_t sum = 0;
  for (char c : payload) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  return sum;
}

std::string frame(std::string_view payload) {
  std::string body;
  body.reserve(payload.size() + 8);
  for (char c : payload) {
    if (c == '#' || c == '$' || c == '}' || c == '*') {
      body += '}';
      body += static_cast<char>(c ^ 0x20);
    } else {
      body += c;
    }
  }
  const uint8_t sum = checksum(body);
  std::string out = "$" + body + "#";
  out += kDigits[sum >> 4];
  out += kDigits[sum & 15];
  return out;
}

std::optional<std::vector<uint8_t>> unescapeBinary(std::string_view data) {
  std::vector<uint8_t> out;
  out.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '}') {
      if (++i == data.size()) return std::nullopt;
      out.push_back(static_cast<uint8_t>(data[i] ^ 0x20));
    } else {
      out.push_back(static_cast<uint8_t>(data[i]));
    }
  }
  return out;
}

std::string toHex(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string toHex(std::string_view text) {
  return toHex(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string wordHex(uint64_t value, unsigned bytes) {
  std::string out;
  for (unsigned i = 0; i < bytes; ++i) {
    const auto b = static_cast<uint8_t>(value >> (8 * i));
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::optional<std::vector<uint8_t>> fromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::optional<uint64_t> parseHexNumber(std::string_view hex) {
  if (hex.empty() || hex.size() > 16) return std::nullopt;
  uint64_t v = 0;
  for (char c : hex) {
    const int d = hexValue(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  return v;
}

std::optional<uint64_t> parseWordHex(std::string_view hex, unsigned bytes) {
  if (hex.size() != 2 * bytes) return std::nullopt;
  const auto raw = fromHex(hex);
  if (!raw) return std::nullopt;
  uint64_t v = 0;
  for (unsigned i = 0; i < bytes; ++i) v |= static_cast<uint64_t>((*raw)[i]) << (8 * i);
  return v;
}

void PacketReader::feed(std::span<const uint8_t> bytes, std::vector<Item>& out) {
  for (uint8_t byte : bytes) {
    const char c = static_cast<char>(byte);
    switch (state_) {
      case State::Idle:
        if (c == '$') {
          state_ = State::Payload;
          payload_.clear();
          overlong_ = false;
          sum_ = 0;
        } else if (byte == 0x03) {
          out.push_back({Item::Kind::Interrupt, {}});
        } else if (c == '+') {
          out.push_back({Item::Kind::Ack, {}});
        } else if (c == '-') {
          out.push_back({Item::Kind::Nak, {}});
        }
        break;
      case State::Payload:
        if (c == '#') {
          state_ = State::Check1;
        } else if (c == '$') {
          // A new packet starts inside the old one: the old one was cut off.
          payload_.clear();
          overlong_ = false;
          sum_ = 0;
        } else {
          sum_ = static_cast<uint8_t>(sum_ + byte);
          if (payload_.size() < kMaxPacket) {
            payload_ += c;
          } else {
            overlong_ = true;
          }
        }
        break;
      case State::Check1:
        check1_ = c;
        state_ = State::Check2;
        break;
      case State::Check2: {
        state_ = State::Idle;
        const int hi = hexValue(check1_), lo = hexValue(c);
        if (overlong_) {
          out.push_back({Item::Kind::Overlong, {}});
        } else if (hi < 0 || lo < 0 || static_cast<uint8_t>(hi << 4 | lo) != sum_) {
          out.push_back({Item::Kind::BadChecksum, {}});
        } else {
          out.push_back({Item::Kind::Packet, std::move(payload_)});
        }
        payload_.clear();
        break;
      }
    }
  }
}

}  // namespace huectl::gdb

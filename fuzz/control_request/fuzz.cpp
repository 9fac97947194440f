// The control channel's requests (sim/session/src/control.cpp): any line is
// a request or an error naming what is wrong, never a throw or a crash.
//
// Checks:
//  - parseRequest throws nothing; an error has a message, and its id is
//    JSON (it is echoed in the reply);
//  - a request's fields keep their bounds: a send has bytes, a memory read
//    stays in the address space and under its most bytes, a run has a
//    duration or a condition whose text reads back;
//  - bytes written as a send's text (one character a byte) read back to
//    the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "huectl/session/control.h"

namespace {

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

void expect(bool ok, const std::string& what) {
  if (!ok) broken(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace huectl::session;
  using control::Request;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  try {
    const std::variant<Request, control::Error> parsed = control::parseRequest(line);
    if (const control::Error* e = std::get_if<control::Error>(&parsed)) {
      expect(!e->message.empty(), "an error without a message");
      expect(nlohmann::json::accept(e->id), "an id that is not JSON: " + e->id);
    } else {
      const Request& r = std::get<Request>(parsed);
      expect(nlohmann::json::accept(r.id), "an id that is not JSON: " + r.id);
      switch (r.cmd) {
        case Request::Cmd::Send: expect(!r.bytes.empty(), "a send of nothing"); break;
        case Request::Cmd::Memory:
          expect(r.length >= 1 && r.length <= control::kMaxMemoryRead, "a read of too many bytes");
          expect(uint64_t{r.address} + r.length <= 0x1'0000'0000ull, "a read past 4 GiB");
          break;
        case Request::Cmd::Run:
          expect(r.for_ns.has_value() != r.until.has_value(), "a run with both or neither");
          if (r.until) {
            expect(parseCondition(r.until->text()).text() == r.until->text(),
                   "a condition that does not read back");
          }
          break;
        default: break;
      }
    }
    // The input as the bytes of a send: written as text, read back whole.
    if (size > 0) {
      const std::string request =
          R"({"cmd":"send","text":)" + nlohmann::json(control::bytesToText(line)).dump() + "}";
      const auto back = control::parseRequest(request);
      expect(std::holds_alternative<Request>(back) && std::get<Request>(back).bytes == line,
             "bytes that do not read back from a send's text");
    }
  } catch (const std::exception& e) {
    broken(std::string("thrown past the parser: ") + e.what());
  }
  return 0;
}

// The control channel: a harness in any language drives the board over a
// socket (huectl-sim --control unix:PATH or tcp:[ADDR:]PORT), one JSON object
// a line each way. The board's virtual time stands until a client runs it,
// so a harness decides exactly what happens when.
//
// Requests ("id" is optional and echoed in the reply):
//
//   {"id":1,"cmd":"send","text":"color red\r"}   bytes on the serial line;
//         "text": characters U+0000-U+00FF, one byte each; or "hex":"0d0a"
//   {"cmd":"press","button":"sw1","hold":"100ms"}  pressed now, released
//         "hold" later (default 100ms); "hold" and "release" hold and let go
//   {"cmd":"reset"}                    a system reset
//   {"cmd":"run","for":"250ms"}        runs the board that long
//   {"cmd":"run","until":"serial:color red","timeout":"1s"}   until the
//         condition holds (session/watch.h; default timeout 1s)
//   {"cmd":"led"}  {"cmd":"var","name":"Color"}  {"cmd":"register","name":"pc"}
//   {"cmd":"memory","address":"0x20000000","length":16}
//   {"cmd":"time"}  {"cmd":"serial"}   the serial output since the last "serial"
//   {"cmd":"subscribe","types":["tx","led"]}  events as they come (all types
//         when "types" is left out), each as {"event":{...}} with the fields
//         of --events; {"cmd":"unsubscribe"}
//   {"cmd":"quit"}                     ends the run
//
// Replies: {"id":1,"ok":true,...} or {"id":1,"ok":false,"error":"...",
// "field":"timeout"} naming the field that is wrong. A run replies when it
// is over: {"ok":true,"t_ns":...,"met":true} ("met":false and "seen" when an
// until timed out). Requests that come meanwhile are answered after it.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "huectl/session/endpoint.h"
#include "huectl/session/sink.h"
#include "huectl/session/watch.h"
#include "huectl/sim/board.h"

namespace huectl::session {

class Session;

namespace control {

struct Request {
  enum class Cmd {
    Send,
    Press,
    Hold,
    Release,
    Reset,
    Run,
    Led,
    Var,
    Register,
    Memory,
    Time,
    Serial,
    Subscribe,
    Unsubscribe,
    Quit,
  };
  Cmd cmd = Cmd::Time;
  std::string id = "null";  // the request's "id" as JSON, echoed in the reply
  std::string bytes;        // Send
  std::string bytes_field;  // Send: "text" or "hex"
  sim::Button button = sim::Button::Sw1;
  uint64_t hold_ns = 0;         // Press
  std::string name;             // Var
  bool sign_extend = false;     // Var: "signed"
  sim::Reg reg = sim::Reg::Pc;  // Register
  uint32_t address = 0;         // Memory
  uint32_t length = 0;
  std::optional<uint64_t> for_ns;  // Run: for
  std::optional<Condition> until;  // Run: until
  uint64_t timeout_ns = 0;         // Run: until
  std::vector<std::string> types;  // Subscribe; empty: every type
};

struct Error {
  std::string id = "null";
  std::string field;  // empty when the line is not a JSON object at all
  std::string message;
};

inline constexpr uint32_t kMaxMemoryRead = 64 * 1024;

// One request line (without its newline).
std::variant<Request, Error> parseRequest(std::string_view line);

// A reply or an event line as JSON text, characters U+0000-U+00FF for bytes.
std::string bytesToText(std::string_view bytes);

}  // namespace control

class ControlServer : public EventSink, public InputSource {
 public:
  // Clients at once; more are turned away with an error line.
  static constexpr size_t kMaxClients = 16;
  // A request line longer than this is refused.
  static constexpr size_t kMaxLine = 1024 * 1024;
  // Requests not yet answered (while a run goes on) held per client; the
  // rest wait in the socket.
  static constexpr size_t kMaxHeld = 4 * kMaxLine;
  // A client that leaves this much of its replies and events unread is
  // dropped, with a warning.
  static constexpr size_t kMaxUnread = 4 * 1024 * 1024;

  explicit ControlServer(Session& session);
  ~ControlServer() override;

  bool open(const Endpoint& endpoint, std::string* error);
  const Endpoint& endpoint() const { return listener_.endpoint(); }
  // The board has stopped (a fault, a strict-mode stop): a run in progress
  // is told so; runs are refused from now on, reads still work.
  void boardStopped();

  // EventSink
  void onEvent(const sim::Event& event) override;
  bool endSlice() override;
  void finish(uint64_t end_ns) override;
  // InputSource: an epoll set of the listener and the clients.
  int fd() const override { return epoll_; }
  void onReadable(Session& session) override;

 private:
  struct Client {
    int fd = -1;
    std::string in;         // received, not yet a whole line
    std::string out;        // replies and events not yet sent
    bool skipping = false;  // in a line that was too long
    bool subscribed = false;
    std::vector<std::string> types;
    bool closing = false;  // sends no more: closed once out is sent
    bool gone = false;     // cannot be written to any more
    uint32_t events = 0;   // what epoll watches it for
  };
  struct Pending {
    Client* client;
    std::string id;
    std::optional<Condition> until;
    uint64_t end_ns;
  };

  void accept();
  void readFrom(Client& c);
  void processLines(Client& c);
  void handle(Client& c, std::string_view line);
  void reply(Client& c, const std::string& json);
  void flush(Client& c);
  void drop(Client& c, const std::string& why);
  void watchFor(Client& c);
  void reap();
  void finishRun(bool met, const std::string& note);

  Session& session_;
  sim::Board& board_;
  Watch watch_;
  Listener listener_;
  int epoll_ = -1;
  std::list<Client> clients_;
  std::optional<Pending> pending_;
  std::string unread_serial_;  // since the last "serial" request
  bool stopped_ = false;
};

}  // namespace huectl::session

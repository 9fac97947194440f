// A board served to gdb-multiarch, for the tests with the real client:
//
//   huectl-gdb-board IMAGE PORT_FILE [RUN_FOR_MS] [--no-wait] [--events FILE]
//
// listens on 127.0.0.1 (a free port, written to PORT_FILE), runs the board as
// the debugger drives it and as fast as it goes, and prints what the board
// sends on its serial line. After a detach the board runs on to its end.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "huectl/gdb/server.h"
#include "huectl/sim/gdb_target.h"

using namespace huectl;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s IMAGE PORT_FILE [RUN_FOR_MS] [--no-wait] [--events FILE]\n",
                 argv[0]);
    return 2;
  }
  const std::string image = argv[1];
  uint64_t end_ns = 60'000'000'000ull;
  bool wait = true;
  std::unique_ptr<std::ofstream> events;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-wait") == 0) {
      wait = false;
    } else if (std::strcmp(argv[i], "--events") == 0 && i + 1 < argc) {
      events = std::make_unique<std::ofstream>(argv[++i]);
    } else {
      end_ns = std::strtoull(argv[i], nullptr, 10) * 1'000'000ull;
    }
  }
  std::unique_ptr<sim::Board> board;
  const auto load = [&]() -> sim::Board* {
    std::string error;
    board = sim::Board::load(image, {}, &error);
    if (!board) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return nullptr;
    }
    board->onEvent([&](const sim::Event& e) {
      if (e.kind == sim::Event::Kind::UartTx) {
        std::fputc(static_cast<int>(e.value), stdout);
        std::fflush(stdout);
      }
      if (events) {
        *events << e.time_ns << ' ' << static_cast<int>(e.kind) << ' ' << e.value << ' ' << e.text
                << '\n';
      }
    });
    return board.get();
  };
  if (load() == nullptr) return 2;
  sim::GdbTarget::Options options;
  options.end_ns = end_ns;
  sim::GdbTarget target(*board, options);
  std::string error;
  auto server = gdb::Server::listen("127.0.0.1", 0, target, &error);
  if (!server) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  {
    std::ofstream port(std::string(argv[2]) + ".tmp");
    port << server->port() << '\n';
  }
  std::rename((std::string(argv[2]) + ".tmp").c_str(), argv[2]);
  bool attached_once = false;
  while (!target.killed()) {
    if (server->connected()) {
      attached_once = true;
      server->poll(20);
      continue;
    }
    if (target.board().stopped() || target.board().nowNs() >= end_ns) break;
    if (wait && !attached_once) {
      server->poll(20);
      continue;
    }
    // No debugger: the board runs on.
    target.board().runUntil(std::min(end_ns, target.board().nowNs() + 10'000'000));
    server->poll(0);
  }
  if (target.board().stopped()) {
    std::fprintf(stderr, "stopped: %s\n", target.board().stopReason().c_str());
    return 1;
  }
  return 0;
}

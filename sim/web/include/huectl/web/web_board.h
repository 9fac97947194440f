// huectl-sim --web: the virtual board, held to real time, behind the web
// server. Every tab sees the board's events as they happen; what any tab
// sends goes to the one board.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "huectl/sim/board.h"
#include "huectl/web/server.h"

namespace huectl::web {

// Parses [ADDR:]PORT ("8080", "127.0.0.1:8080", "[::1]:8080", "0.0.0.0:80").
// False, with *error set, when it does not parse.
bool parseListen(const std::string& text, std::string* address, uint16_t* port, std::string* error);

struct WebBoardOptions {
  std::string image;  // ELF file
  sim::Board::Options board;
  ServerOptions server;
};

// Serves the board until SIGINT, SIGTERM or SIGHUP. Prints the page's URL on
// stdout. Returns the exit status (0, or 2 if the server cannot start).
int runWebBoard(const WebBoardOptions& options);

// The page's files, built into the program.
std::vector<Asset> pageAssets();

}  // namespace huectl::web

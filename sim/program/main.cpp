// huectl-sim: the command line chooses the mode; a run on the web page
// (--web) is sim/web's, every other run sim/cli's.
#include <cstdio>
#include <string>
#include <variant>

#include "huectl/cli/app.h"
#include "huectl/cli/options.h"
#include "huectl/web/web_board.h"

namespace {

using namespace huectl;

// --web [ADDR:]PORT: the web page's own options, from the command line's.
int runWeb(const cli::Options& o) {
  web::WebBoardOptions options;
  options.image = o.image;
  options.board = o.board;
  std::string error;
  if (!web::parseListen(o.web_listen, &options.server.address, &options.server.port, &error)) {
    std::fprintf(stderr, "%s: %s\n", cli::kProgram, error.c_str());
    return cli::kExitUsage;
  }
  return web::runWebBoard(options);
}

}  // namespace

int main(int argc, char** argv) {
  std::variant<cli::Options, int> parsed = cli::parseOptions(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const cli::Options& options = std::get<cli::Options>(parsed);
  return options.mode == cli::Mode::Web ? runWeb(options) : cli::run(options);
}

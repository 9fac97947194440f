#include "huectl/cli/app.h"
#include "huectl/web/web_board.h"

int main(int argc, char** argv) {
  return huectl::cli::huectlSimMain(argc, argv, &huectl::web::webFrontEnd);
}

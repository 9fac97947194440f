#include "huectl/cli/app.h"

int main(int argc, char** argv) { return huectl::cli::huectlSimMain(argc, argv); }

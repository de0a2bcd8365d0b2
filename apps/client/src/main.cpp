#include "corvantique_client_lib/lib/program.hpp"
#include "platform/program.hpp"

int main(int argc, char** argv) {
  return corvantique_client_lib::lib::client_main(platform::program::arguments(argc, argv));
}

#include "corvantique_client_lib/lib/program.hpp"
#include "shared_types/version.hpp"

int main(int argc, char** argv) { return corvantique_client_lib::lib::client_main(shared_types::args_of(argc, argv)); }

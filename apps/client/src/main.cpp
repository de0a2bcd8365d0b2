#include "corvantique_client_lib/lib/program.hpp"

int main() { return corvantique_client_lib::lib::client_main(); }

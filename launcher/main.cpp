// kvizor: the launcher of the ten tests.
#include "terminal_launcher.hpp"

int main() { return kvizor::launcher::RunLauncher(); }

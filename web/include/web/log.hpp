// kvizor-web's log: one line on standard error for each thing worth telling, never a
// key typed and never a token or key tried.
#pragma once

#include <string>
#include <string_view>

namespace kvizor::web {

void Log(const std::string& line);

// A value a peer sent, fit for the log: printable ASCII only, and not too long.
std::string Printable(std::string_view text);

}  // namespace kvizor::web

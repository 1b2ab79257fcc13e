/*
 * Walks the numeric directories of /proc and parses each stat line into a ProcessStat, skipping
 * what cannot be read; Named checks one pid's comm file.
 */
#include "harness/processes.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kvizor::harness {

std::vector<ProcessStat> Processes()
{
    std::vector<ProcessStat> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        // A process may end after the listing, so a failed read just drops it.
        if (!std::getline(in, stat)) continue;
        const auto close = stat.rfind(')');  // the command name may hold blanks and parentheses
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        ProcessStat p;
        p.pid = std::stoi(name);
        if (rest >> p.state >> p.parent >> p.group >> p.session) found.push_back(p);
    }
    return found;
}

bool Named(pid_t pid, const std::string& name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string comm;
    // For ordinary programs the kernel cuts comm to 15 characters, so a longer `name` finds no
    // match.
    return std::getline(in, comm) && comm == name;
}

}  // namespace kvizor::harness

// What a folder holds after a tool has written into it, as a test compares it: every name,
// links listed and not followed, so that a link replaced by a file shows.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace marlune::test {

// Every name below `folder`, hidden ones (a temporary left behind) and links included, relative
// to it and sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

// Every symbolic link below `folder` and where it points, sorted.
std::vector<std::pair<std::string, std::string>> links_in(const std::filesystem::path& folder);

}  // namespace marlune::test

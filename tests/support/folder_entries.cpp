#include "tests/support/folder_entries.hpp"

#include <algorithm>

namespace marlune::test {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.push_back(entry.path().lexically_relative(folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::pair<std::string, std::string>> links_in(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> links;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_symlink())
      links.emplace_back(entry.path().lexically_relative(folder).string(), fs::read_symlink(entry.path()).string());
  }
  std::sort(links.begin(), links.end());
  return links;
}

}  // namespace marlune::test

#include "verify/download_marker.h"

namespace plyx {

std::vector<std::string> DownloadMarkerNames(std::string_view part_name) {
  std::vector<std::string> names;
  for (const std::string_view suffix : kDownloadMarkerSuffixes) {
    names.push_back(std::string(part_name) + std::string(suffix));
  }
  return names;
}

}  // namespace plyx

#include "verify/download_marker.h"

#include <gtest/gtest.h>

namespace plyx {
namespace {

TEST(DownloadMarker, NamesBesideThePart) {
  EXPECT_EQ(DownloadMarkerNames("archive.zip.001"),
            std::vector<std::string>{"archive.zip.001.aria2"});
  EXPECT_EQ(DownloadMarkerNames("C:\\Downloads\\photo002.jpg"),
            std::vector<std::string>{"C:\\Downloads\\photo002.jpg.aria2"});
  EXPECT_EQ(DownloadMarkerNames("/home/me/x.002"),
            std::vector<std::string>{"/home/me/x.002.aria2"});
}

}  // namespace
}  // namespace plyx

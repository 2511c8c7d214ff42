// A run that must leave places as they were: each place is looked at before
// the run and again after it, and every place that looks different fails the
// test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// What a look at a place saw: each entry's name and what it is, as the look
// tells it.
using Listing = std::map<std::string, std::string>;

// A place a run must not change, and how to look at it.
struct Place {
  std::string what;
  std::function<Listing()> look;
};

// Looks at every place, runs run(), looks again and expects each place as it
// was; answers what run() answered.
template <typename Run>
auto RunLeavingUnchanged(const std::vector<Place>& places, Run run) {
  std::vector<Listing> before;
  for (const Place& place : places) before.push_back(place.look());
  auto result = run();
  for (std::size_t i = 0; i < places.size(); ++i)
    EXPECT_EQ(places[i].look(), before[i]) << places[i].what << " changed";
  return result;
}

}  // namespace testing_support

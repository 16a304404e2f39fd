/*
 * Checks the JSON object type against std::map, first with seeded random changes and lookups, then
 * with literals and with parsed text. Both members_of overloads flatten their container to the
 * same list of pairs, so one comparison covers keys, values and iteration order. The random test
 * applies each step to an Object and a Model side by side and compares the whole contents
 * afterwards, which pins a difference to the step that caused it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "json/value.hpp"

namespace quorvane::json {
namespace {

using Model = std::map<std::string, std::uint64_t, std::less<>>;

// Dereferences as_u64() unchecked, so it suits only objects whose members are all non-negative
// integers.
std::vector<std::pair<std::string, std::uint64_t>> members_of(const Object& object) {
  std::vector<std::pair<std::string, std::uint64_t>> members;
  for (const auto& [key, value] : object) members.emplace_back(key, *value.as_number().as_u64());
  return members;
}

std::vector<std::pair<std::string, std::uint64_t>> members_of(const Model& model) {
  return {model.begin(), model.end()};
}

// Every way of changing an object, applied alike to a std::map: the members, their
// order and what each call answers stay those of the map.
TEST(Object, ChangesAndLookupsAnswerAsAnOrderedMapDoes) {
  // The fixed seed gives the same steps on each run, so a failure reported by round and step can
  // be reproduced.
  std::mt19937 random(20261216);
  // Few keys so that repeats are common; "" and keys that are prefixes of others
  // sit at the edges of the byte order.
  const std::vector<std::string> keys = {"", "a", "aa", "ab", "b", "B", "\xc3\xa9", "z", "za"};
  for (int round = 0; round < 50; ++round) {
    Object object;
    Model model;
    for (int step = 0; step < 60; ++step) {
      const std::string& key = keys[random() % keys.size()];
      std::uint64_t number = random() % 1000;
      // Values 0 to 5 change both containers; 6 falls to the default branch, which only looks the
      // key up.
      switch (random() % 7) {
        case 0: {
          auto [place, inserted] = object.emplace(key, Value(number));
          auto [expected_place, expected_inserted] = model.emplace(key, number);
          EXPECT_EQ(inserted, expected_inserted);
          // Whether or not the key was new, the returned place must be that of the key.
          EXPECT_EQ(place->first, expected_place->first);
          break;
        }
        case 1: {
          auto [place, inserted] = object.insert_or_assign(key, Value(number));
          EXPECT_EQ(inserted, model.insert_or_assign(key, number).second);
          // Unlike emplace, this overwrites, so the place must hold the new number even for a key
          // that was present.
          EXPECT_EQ(place->second.as_number().as_u64(), number);
          break;
        }
        case 2:
          object[key] = Value(number);
          model[key] = number;
          break;
        case 3:
          EXPECT_EQ(object.try_emplace(key, Value(number)).second,
                    model.try_emplace(key, number).second);
          break;
        case 4:
          EXPECT_EQ(object.erase(key), model.erase(key));
          break;
        case 5:
          EXPECT_EQ(object.insert({key, Value(number)}).second, model.insert({key, number}).second);
          break;
        default: {
          auto found = object.find(key);
          // Stops here on disagreement, because model.at(key) below would throw if only the object
          // had the key.
          ASSERT_EQ(found != object.end(), model.contains(key)) << key;
          EXPECT_EQ(object.count(key), model.count(key));
          if (found != object.end()) {
            EXPECT_EQ(found->second.as_number().as_u64(), model.at(key));
            EXPECT_EQ(object.at(key).as_number().as_u64(), model.at(key));
          } else {
            EXPECT_THROW(object.at(key), std::out_of_range);
          }
        }
      }
      ASSERT_EQ(members_of(object), members_of(model)) << "round " << round << " step " << step;
      ASSERT_EQ(object.size(), model.size());
    }
  }
}

TEST(Object, ALiteralKeepsTheFirstOfARepeatAndComparesByMembers) {
  // Here the first "b" wins and 1 stays, whereas parsed text keeps the last value of a repeated
  // key.
  Object literal{{"b", 1}, {"a", 2}, {"b", 3}};
  EXPECT_EQ(members_of(literal), (members_of(Model{{"a", 2}, {"b", 1}})));
  EXPECT_EQ(literal, (Object{{"a", 2}, {"b", 1}}));
  EXPECT_NE(literal, (Object{{"a", 2}, {"b", 3}}));
  EXPECT_NE(literal, (Object{{"a", 2}}));
}

// Parsed members arrive in text order; whatever the order and wherever a key
// repeats, the object holds each key once, its last value, in byte order.
TEST(Object, ParsedMembersAreSortedWithTheLastOfEachRepeat) {
  struct Case {
    std::string text;
    std::string written;
  };
  const std::vector<Case> cases = {
      {R"({})", R"({})"},
      {R"({"a":1})", R"({"a":1})"},
      {R"({"a":1,"a":2,"a":3})", R"({"a":3})"},
      {R"({"a":1,"b":2,"b":3})", R"({"a":1,"b":3})"},
      {R"({"c":1,"b":2,"a":3,"c":4,"a":5})", R"({"a":5,"b":2,"c":4})"},
      {R"({"ab":1,"a":2,"":3,"a":4})", R"({"":3,"a":4,"ab":1})"},
      {R"({"a":{"y":1,"x":2,"y":3},"a":{"q":[{"z":0,"z":9}]}})", R"({"a":{"q":[{"z":9}]}})"},
  };
  for (const Case& each : cases) {
    Result<Value> parsed = parse(each.text);
    ASSERT_TRUE(parsed.has_value()) << each.text;
    EXPECT_EQ(write(*parsed), each.written) << each.text;
  }
  // A large object in falling order, every key given twice.
  std::string text = "{";
  for (int pass = 0; pass < 2; ++pass) {
    for (int number = 999; number >= 0; --number) {
      // Adding 10000 makes each number five digits long, so byte order equals numeric order. The
      // second pass stores number + 1, so k10500 ends as 501.
      text += "\"k" + std::to_string(10000 + number) + "\":" + std::to_string(number + pass) + ",";
    }
  }
  // Turns the comma after the last member into the closing brace.
  text.back() = '}';
  Result<Value> parsed = parse(text);
  ASSERT_TRUE(parsed.has_value());
  const Object& members = parsed->as_object();
  ASSERT_EQ(members.size(), 1000u);
  int number = 0;
  for (const auto& [key, value] : members) {
    EXPECT_EQ(key, "k" + std::to_string(10000 + number));
    EXPECT_EQ(value.as_number().as_u64(), static_cast<std::uint64_t>(number + 1));
    ++number;
  }
  EXPECT_EQ(parsed->find("k10500")->as_number().as_u64(), 501u);
}

}  // namespace
}  // namespace quorvane::json

#include "frame/call_text.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace halvo::frame {

TEST(CallText, LoneSurrogateEscapesBecomeTheReplacementCharacter) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {R"({"t":"a\ud83d"})", R"({"t":"a\ufffd"})"},                        // high at the end of a text
      {R"({"t":"\ud83db"})", R"({"t":"\ufffdb"})"},                        // high before a plain letter
      {R"({"t":"\ude00x"})", R"({"t":"\ufffdx"})"},                        // low alone
      {R"({"t":"\ud83d\ud83d\ude00"})", R"({"t":"\ufffd\ud83d\ude00"})"},  // high, then a pair
      {R"({"t":"\ude00\ud83d"})", R"({"t":"\ufffd\ufffd"})"},              // low then high: both lone
      {R"({"t":"\uD83D\uDE00"})", R"({"t":"\uD83D\uDE00"})"},              // a pair, any case, stays
      {R"({"t":"\\ud83d"})", R"({"t":"\\ud83d"})"},                        // an escaped backslash, then text
      {R"({"t":"\u00e9\n\"q\""})", R"({"t":"\u00e9\n\"q\""})"},            // other escapes stay
      {R"({"t":"\ud83d)", R"({"t":"\ufffd)"},                              // cut short: still replaced
      {R"({"t":"\u12"})", R"({"t":"\u12"})"},                              // not an escape: left to the reader
  };
  for (const auto& c : cases) EXPECT_EQ(replace_lone_surrogate_escapes(c.in), c.out) << c.in;
}

TEST(CallText, EveryRepairedCallCanBeRead) {
  for (std::string text : {R"({"id":1,"args":{"text":"cut \ud83d"}})", R"({"id":1,"args":{"k\udc00":"v"}})"}) {
    EXPECT_TRUE(nlohmann::json::parse(text, nullptr, false).is_discarded());
    auto call = nlohmann::json::parse(replace_lone_surrogate_escapes(text), nullptr, false);
    ASSERT_TRUE(call.is_object()) << text;
    EXPECT_NE(call.dump().find("\xEF\xBF\xBD"), std::string::npos);
  }
}

}  // namespace halvo::frame

// Texts that are not valid Unicode inside JSON strings read with U+FFFD in their place.
#include "platform/Json.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

const std::string R = "\xEF\xBF\xBD"; // U+FFFD

TEST(JsonReplacement, InvalidSequencesAndLoneSurrogatesBecomeTheReplacementCharacter) {
  // The number of U+FFFD follows how far a sequence was valid. E2 82 is a correct start of a
  // three-byte character, so the cut gives one. C0 can start nothing and AF cannot stand alone, so
  // they give two. After F4 the byte 90 is out of range, so each of the four bytes gives one.
  struct Case {
    const char* name;
    std::string label; // as written between the quotes
    std::string read;
  } cases[] = {
      {"a stray byte", "CAF\xC9 PARIS", "CAF" + R + " PARIS"},
      {"a Latin-1 text", "\xE9t\xE9", R + "t" + R},
      {"a cut sequence", "A\xC3", "A" + R},
      {"a cut three-byte sequence", "A\xE2\x82 B", "A" + R + " B"},
      {"an overlong form", "\xC0\xAF", R + R},
      {"a surrogate written in UTF-8", "\xED\xA0\x80Z", R + R + R + "Z"},
      {"a byte past U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"a lone high surrogate escape", "x\\ud800y", "x" + R + "y"},
      {"a high surrogate before another escape", "\\uD800\\u0041", R + "A"},
      {"a lone low surrogate escape", "\\udc00", R},
      {"a surrogate pair stays", "\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
      {"valid UTF-8 stays", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second element is intact in each row, so the checks can show that the mark stays with
    // the damaged one.
    const std::string text = R"({"resources":[{"id":1,"clean_description":")" + c.label +
                             R"(","amount":-1.50},{"id":2,"clean_description":"OK"}]})";
    // The strict reader decides what to expect: rows it accepts, such as the surrogate pair, must
    // come through without any replacement.
    JsonObject strict;
    const bool sound = strict.Load(text);
    JsonObject j;
    ASSERT_TRUE(j.LoadWithReplacements(text));
    EXPECT_EQ(j.StringOf("resources[0].clean_description"), c.read);
    EXPECT_EQ(j.StringOf("resources[0].amount"), "-1.50");
    EXPECT_EQ(j.StringOf("resources[1].clean_description"), "OK");
    // Mended only where the strict reading failed, and only where the fault was.
    EXPECT_EQ(j.HasReplacements(), !sound);
    EXPECT_EQ(j.ReplacedUnder("resources[0]"), !sound);
    EXPECT_FALSE(j.ReplacedUnder("resources[1]"));
    EXPECT_EQ(j.ElementOf("resources", 0).Replaced(), !sound);
    EXPECT_FALSE(j.ElementOf("resources", 1).Replaced());
    // What is read is valid UTF-8 and emits as JSON the strict reader takes.
    JsonObject again;
    EXPECT_TRUE(again.Load(j.Emit()));
  }
}

TEST(JsonReplacement, AKeyIsMendedTooAndWhatIsNotJsonStaysRefused) {
  JsonObject j;
  ASSERT_TRUE(j.LoadWithReplacements("{\"a\xFF\":\"v\",\"b\":\"w\"}"));
  // The member is found under its mended name, the one a caller sees, and not under the original
  // bytes.
  EXPECT_EQ(j.StringOf("a" + R), "v");
  EXPECT_EQ(j.StringOf("b"), "w");
  EXPECT_FALSE(j.ReplacedUnder("b"));
  for (const char* text : {"", "[1]", "{\"a\":\"\xFF", "{\"a\":\"\\uZZZZ\"}", "<html>\xFF</html>", "{\"a\":1}\xFF"}) {
    JsonObject k;
    EXPECT_FALSE(k.LoadWithReplacements(text)) << text;
    EXPECT_FALSE(k.HasReplacements());
    // A refused text leaves an empty object with no mark, so nothing half read can be used.
    EXPECT_EQ(k.Emit(), "{}");
  }
}

TEST(JsonReplacement, AnElementNamesTheFirstMendedValueAmongItsDataMembersThenAnyMendedMemberName) {
  struct Case {
    const char* element;
    // The expected name, empty when the damage touches neither a listed member's value nor a
    // member name. A mended name is reported even if unlisted or nested, since "dat" plus U+FFFD
    // may hide the date that was asked for. A mended value inside meta is not reported.
    std::string abime;
  } cases[] = {
      {"{\"id\":1,\"clean_description\":\"CAF\xC9\",\"amount\":-1.5}", ""},
      {"{\"id\":1,\"clean_description\":\"CAF\xC9\",\"amount\":\"-12.\xC3(\xFF" "5\"}", "amount"},
      {"{\"id\":\"1\xFF\",\"amount\":\"-1\xFF\"}", "id"},
      {"{\"id\":1,\"dat\xFF\":\"2026-02-05\"}", "dat" + R},
      {"{\"id\":1,\"meta\":{\"x\\ud800\":true}}", "x" + R},
      {"{\"id\":1,\"meta\":{\"note\":\"\xFF\"}}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    JsonObject j;
    ASSERT_TRUE(j.LoadWithReplacements(std::string("{\"resources\":[{\"id\":0},") + c.element + "]}"));
    // The first element is intact, so damage in its neighbour must not show here.
    EXPECT_EQ(j.ElementOf("resources", 0).ReplacedAmong({"id", "amount"}), "");
    EXPECT_EQ(j.ElementOf("resources", 1).ReplacedAmong({"id", "amount", "date"}), c.abime);
  }
}

} // namespace
} // namespace qv

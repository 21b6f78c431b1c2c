/*
 * Checks JsonObject from reading to writing: strict loading, lookup by path or by element, quoting
 * and output. A text is loaded, SetI chooses what [i] means in later paths, and StringOf, BoolOf
 * or ElementOf read the values. Reading is lenient, so a missing, null or non-scalar value gives
 * an empty text or false, whereas loading is strict and leaves an empty object on failure. Numbers
 * are kept as written from Load to Emit.
 */
#include "platform/Json.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qv {
namespace {

const char* kPage = R"({
  "resources": [
    {"id": 12345678901234567890123, "amount": -12.50, "deleted": false, "future": true,
     "clean_description": "CB CAF\u00c9 \"du\" coin", "date": "2025-01-15", "n": null,
     "e": 1.5E+3, "zero": 0, "neg": -7},
    {"id": "abc", "amount": "12,50 €", "deleted": true}
  ],
  "pagination": {"next_uri": "/v3/aggregation/transactions?after=x"},
  "empty": [], "obj": {}
})";

TEST(Json, NumbersKeepTheirLiteralTextAndPathsRead) {
  JsonObject j;
  ASSERT_TRUE(j.Load(kPage));
  EXPECT_EQ(j.SizeOfArray("resources"), 2);
  EXPECT_EQ(j.SizeOfArray("empty"), 0);
  // An empty array gives 0, while -1 says that there is no array, because the member is missing or
  // of another type.
  EXPECT_EQ(j.SizeOfArray("obj"), -1);
  EXPECT_EQ(j.SizeOfArray("missing"), -1);

  struct Case {
    int i;
    const char* path;
    const char* text;
  } cases[] = {
      {0, "resources[i].id", "12345678901234567890123"},
      {0, "resources[i].amount", "-12.50"},
      {0, "resources[i].e", "1.5E+3"},
      {0, "resources[i].zero", "0"},
      {0, "resources[i].neg", "-7"},
      {0, "resources[i].clean_description", "CB CAF\xC3\x89 \"du\" coin"},
      {0, "resources[i].future", "true"},
      {0, "resources[i].n", ""},
      {0, "resources[i].absent", ""},
      {0, "resources[0].date", "2025-01-15"},
      {1, "resources[i].id", "abc"},
      {1, "resources[i].amount", "12,50 \xE2\x82\xAC"},
      {5, "resources[i].id", ""},
      {0, "pagination.next_uri", "/v3/aggregation/transactions?after=x"},
      {0, "pagination.missing", ""},
      {0, "obj", ""},
      {0, "resources", ""},
      {0, "resources[2].id", ""},
      {0, "resources[i]..id", ""},
  };
  for (const Case& c : cases) {
    // The index stays in the object until the next SetI, so it is set before each lookup. Index 5
    // is past the end and must read as empty.
    j.SetI(c.i);
    EXPECT_EQ(j.StringOf(c.path), c.text) << c.path << " i=" << c.i;
  }
  j.SetI(0);
  EXPECT_TRUE(j.BoolOf("resources[i].future"));
  EXPECT_FALSE(j.BoolOf("resources[i].deleted"));
  EXPECT_FALSE(j.BoolOf("resources[i].absent"));
  j.SetI(1);
  EXPECT_TRUE(j.BoolOf("resources[i].deleted"));
  EXPECT_FALSE(j.BoolOf("resources[i].future"));
  // StringOf gives an empty text for a null as well as for a missing member, so a null has to be
  // recognised with IsNull.
  EXPECT_TRUE(j.IsNull("resources[0].n"));
}

// An element read member by member gives what the paths give, for every member of the page.
TEST(Json, ElementsReadAsTheirPaths) {
  JsonObject j;
  ASSERT_TRUE(j.Load(kPage));
  const char* membres[] = {"id", "amount", "deleted", "future", "clean_description", "date", "n", "e",
                           "zero", "neg", "absent", ""};
  // The array has two elements, so -1 and 2 lie just outside it on either side. Both ways of
  // reading must agree there too.
  for (int i = -1; i <= 2; ++i) {
    const JsonElement e = j.ElementOf("resources", i);
    j.SetI(i);
    for (const char* m : membres) {
      const std::string chemin = std::string("resources[i].") + m;
      EXPECT_EQ(std::string(e.TextOf(m)), j.StringOf(chemin)) << chemin << " i=" << i;
      EXPECT_EQ(e.BoolOf(m), j.BoolOf(chemin)) << chemin << " i=" << i;
    }
    EXPECT_FALSE(e.Replaced());
  }
  // Not an array, or elements that are no objects: nothing to read.
  EXPECT_EQ(j.ElementOf("pagination", 0).TextOf("next_uri"), "");
  ASSERT_TRUE(j.Load(R"({"l": [1, "a", true]})"));
  EXPECT_EQ(j.ElementOf("l", 0).TextOf(""), "");
  EXPECT_FALSE(j.ElementOf("l", 2).BoolOf(""));
}

// Quoting escapes the quote, the backslash and the controls (DEL included), each byte on its
// own, and leaves every other byte as it is, wherever it stands in the text.
TEST(Json, QuotingEscapesEachControlWhereverItStands) {
  // The parameter is unsigned so that bytes from 0x80 up are not taken for controls: as a signed
  // char they would be negative and pass the test against 0x20.
  auto attendu = [](unsigned char c) -> std::string {
    switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default:
      if (c < 0x20 || c == 0x7F) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        return buf;
      }
      return std::string(1, char(c));
    }
  };
  for (int c = 0; c < 256; ++c) {
    const std::string un(1, char(c));
    EXPECT_EQ(JsonQuote(un), "\"" + attendu(c) + "\"") << c;
    // The byte stands twice between plain letters, so two escapes in a row and the return to
    // ordinary text are both covered.
    EXPECT_EQ(JsonQuote("ab" + un + un + "cd"), "\"ab" + attendu(c) + attendu(c) + "cd\"") << c;
  }
  EXPECT_EQ(JsonQuote(""), "\"\"");
}

TEST(Json, OnlyObjectsLoad) {
  for (const char* text : {"", "[1,2]", "\"x\"", "12", "{\"a\":", "<html></html>", "{\"a\":1} trailing",
                           "{\"a\":\"\xFF\"}"}) {
    JsonObject j;
    EXPECT_FALSE(j.Load(text)) << text;
    EXPECT_EQ(j.Emit(), "{}");
  }
  std::string deep;
  // Apart from its depth the text is valid JSON, five levels beyond kMaxDepth, so the nesting is
  // the only cause for refusal.
  for (int i = 0; i < JsonObject::kMaxDepth + 5; ++i) deep += "{\"a\":";
  deep += "1";
  for (int i = 0; i < JsonObject::kMaxDepth + 5; ++i) deep += "}";
  JsonObject j;
  EXPECT_FALSE(j.Load(deep));
}

TEST(Json, EmitsCompactAndIndentedWithNumbersAsWritten) {
  JsonObject j;
  ASSERT_TRUE(j.Load(R"({"a": 1.10, "b": [true, null, {"c": "x\ny"}], "d": {}, "e": []})"));
  // The output must match the input's 1.10 and its escaped newline. True gives the compact form;
  // false indents by two spaces but keeps empty objects and arrays on one line.
  EXPECT_EQ(j.Emit(true), R"({"a":1.10,"b":[true,null,{"c":"x\ny"}],"d":{},"e":[]})");
  EXPECT_EQ(j.Emit(false), "{\n"
                           "  \"a\": 1.10,\n"
                           "  \"b\": [\n"
                           "    true,\n"
                           "    null,\n"
                           "    {\n"
                           "      \"c\": \"x\\ny\"\n"
                           "    }\n"
                           "  ],\n"
                           "  \"d\": {},\n"
                           "  \"e\": []\n"
                           "}");
}

TEST(Json, UpdateStringBuildsARequestBody) {
  JsonObject j;
  j.UpdateString("external_user_id", "SOC \"1\"\t\x01\xC3\xA9");
  EXPECT_EQ(j.Emit(), "{\"external_user_id\":\"SOC \\\"1\\\"\\t\\u0001\xC3\xA9\"}");
  // A second update of the same member replaces its value and does not add a duplicate.
  j.UpdateString("external_user_id", "B");
  EXPECT_EQ(j.Emit(), "{\"external_user_id\":\"B\"}");
  JsonObject back;
  ASSERT_TRUE(back.Load(j.Emit()));
  EXPECT_EQ(back.StringOf("external_user_id"), "B");
}

TEST(Json, EmitWithALimitIsAPrefixOfTheWholeText) {
  std::string text = "{\"resources\": [";
  for (int i = 0; i < 1000; ++i) text += std::string(i ? "," : "") + "{\"id\": " + std::to_string(i) + ", \"d\": \"\u00e9t\u00e9\"}";
  text += "]}";
  JsonObject j;
  ASSERT_TRUE(j.Load(text));
  const std::string tout = j.Emit(false);
  for (std::size_t limite : {1u, 100u, 4001u, 16004u}) {
    const std::string debut = j.Emit(false, limite);
    // The limit is a minimum and not an exact size: writing may run past it before stopping, but
    // must end before the whole text. The cut text is a prefix and not valid JSON by itself.
    EXPECT_GE(debut.size(), std::min(limite, tout.size())) << limite;
    EXPECT_LT(debut.size(), tout.size()) << limite;
    EXPECT_EQ(tout.compare(0, debut.size(), debut), 0) << limite;
  }
  // A limit above the full size cuts nothing.
  EXPECT_EQ(j.Emit(false, tout.size() + 1), tout);
}

} // namespace
} // namespace qv

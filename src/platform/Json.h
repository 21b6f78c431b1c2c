#pragma once
// JSON documents read by path ("resources[i].id", "pagination.next_uri"). Every number
// keeps the text it was written with ("12.50" stays "12.50", large ids stay exact).
// An absent member reads as "" and an absent Boolean as false.
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace qv {

struct JsonNode;

// One element of an array, read member by member without a path: for the rows of a long
// list. It reads the document it came from, which must outlive it.
class JsonElement {
public:
  // As StringOf and BoolOf of the element's member AMember; "" and false when the element is
  // no object.
  std::string_view TextOf(std::string_view AMember) const;
  bool BoolOf(std::string_view AMember) const;
  // Whether U+FFFD stands anywhere inside it for what the text held that was not Unicode.
  bool Replaced() const;
  // The first of AMembers whose value needed U+FFFD, else the first member name that did
  // (at any depth, as it reads mended); "" when none. Ids, amounts, dates and member names
  // never hold such bytes unless the answer is damaged.
  std::string ReplacedAmong(std::initializer_list<std::string_view> AMembers) const;

private:
  friend class JsonObject;
  explicit JsonElement(const JsonNode* ANode) : FNode(ANode) {}
  const JsonNode* FNode;
};

class JsonObject {
public:
  JsonObject();
  ~JsonObject();
  JsonObject(JsonObject&&) noexcept;
  JsonObject& operator=(JsonObject&&) noexcept;
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;

  // Parses a text whose top level is an object; false (and an empty object) otherwise.
  bool Load(std::string_view AText);
  // The same, where a string holding bytes that are not UTF-8, or a lone surrogate escape
  // ("\ud800"), reads with U+FFFD in their place instead of failing the whole text.
  bool LoadWithReplacements(std::string_view AText);
  // Sets a text member of the top-level object (added at the end when missing).
  void UpdateString(const std::string& AMember, const std::string& AValue);

  // Compact text, or indented by two spaces for logs and panes. With AMaxBytes above 0 the
  // text stops soon after that many bytes: a prefix of the whole text, for a log that keeps
  // only its beginning.
  std::string Emit(bool ACompact = true, std::size_t AMaxBytes = 0) const;

  // The index that "[i]" (and "[j]", "[k]") stand for in later paths.
  void SetI(int i) { FI = i; }
  void SetJ(int j) { FJ = j; }
  void SetK(int k) { FK = k; }

  // Text of a member: strings as they are, numbers as written, true/false, "" for
  // an absent member, null, an object or an array.
  std::string StringOf(const std::string& APath) const;
  // True only for the JSON literal true.
  bool BoolOf(const std::string& APath) const;
  // Element AIndex of the array at AArrayPath (an element reading nothing when there is none).
  JsonElement ElementOf(const std::string& AArrayPath, int AIndex) const;
  // Number of elements of an array member; -1 when absent or not an array.
  int SizeOfArray(const std::string& APath) const;
  bool HasMember(const std::string& APath) const;
  bool IsNull(const std::string& APath) const;
  // Whether the last load put U+FFFD in place of something; and whether it did in the member
  // at APath or anywhere inside it.
  bool HasReplacements() const { return FReplacements; }
  bool ReplacedUnder(const std::string& APath) const;
  // Whether it did anywhere but inside the elements of the top-level array AArrayMember: a
  // member name, or the value of another member (a list's pagination...).
  bool ReplacedOutside(const std::string& AArrayMember) const;

  static constexpr int kMaxDepth = 200;

private:
  bool LoadText(std::string_view AText, bool AReplace);
  const JsonNode* Find(const std::string& APath) const;
  std::unique_ptr<JsonNode> FRoot;
  int FI = 0, FJ = 0, FK = 0;
  bool FReplacements = false;
};

// Quoted JSON string text of a UTF-8 text.
std::string JsonQuote(std::string_view AText);

} // namespace qv

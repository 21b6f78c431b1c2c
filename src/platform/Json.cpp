/*
 * Parses JSON into a tree of JsonNode, answers lookups on it by path or by member, and writes it
 * back as text. The parser's events drive TreeBuilder, which keeps a stack of open containers and
 * hangs each value under the top one. When a tolerant load fails, MendStrings rewrites the text
 * and lists the ordinals of the strings it changed; the second parse counts strings in the same
 * order to mark the matching nodes. A JsonElement and the views it returns point into the tree, so
 * a new load of the document ends their use.
 */
#include "platform/Json.h"

#include "platform/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace qv {

// In an object keys[i] names items[i], so both vectors must grow together; in an array keys stays
// empty. The kind decides which of the other fields carry a value.
struct JsonNode {
  enum Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Null;
  bool b = false;
  std::string text; // string value, or the number as written
  bool replaced = false; // U+FFFD stands in this string for what was not Unicode
  bool keyReplaced = false; // and in the member name this value stands under
  std::vector<std::string> keys;
  std::vector<JsonNode> items; // array elements, or member values beside `keys`

  // A linear search: when a name occurs twice the first one wins, and UpdateString changes that
  // same one.
  const JsonNode* Member(std::string_view name) const {
    if (kind != Object) return nullptr;
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == name) return &items[i];
    return nullptr;
  }
};

namespace {

using nlohmann::json;

// Builds the tree, keeping each number's literal text.
class TreeBuilder {
public:
  // AReplaced: ordinals (keys and values in document order) of the strings that were mended.
  TreeBuilder(JsonNode& root, const std::vector<std::size_t>* AReplaced = nullptr)
      : FRoot(root), FReplaced(AReplaced) {}

  bool null() { return Put(JsonNode{}); }
  bool boolean(bool v) {
    JsonNode n;
    n.kind = JsonNode::Bool;
    n.b = v;
    return Put(std::move(n));
  }
  bool number_integer(json::number_integer_t v) { return Number(std::to_string(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return Number(std::to_string(v)); }
  // The parser hands over the literal here, so the digits never pass through a double. An integer
  // too large for 64 bits also arrives this way and keeps all its digits.
  bool number_float(json::number_float_t, const json::string_t& s) { return Number(s); }
  bool string(json::string_t& v) {
    JsonNode n;
    n.kind = JsonNode::String;
    n.text = std::move(v);
    n.replaced = NextReplaced();
    return Put(std::move(n));
  }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return Open(JsonNode::Object); }
  // The name waits in FPendingKey until its value arrives and Place stores both. It takes its
  // ordinal before the value does, which is their order in the text.
  bool key(json::string_t& k) {
    FPendingKeyReplaced = NextReplaced();
    FPendingKey = std::move(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(JsonNode::Array); }
  bool end_array() { return Close(); }
  // Returning false makes the parse end with false instead of an exception.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

private:
  // Must run exactly once for each name and each string value, or every later mark would shift.
  // The list is ascending, so one cursor is enough: with {3}, ordinals 0 to 2 give false, then 3
  // gives true and moves FNext past the end.
  bool NextReplaced() {
    const std::size_t ordinal = FStrings++;
    if (!FReplaced || FNext >= FReplaced->size() || (*FReplaced)[FNext] != ordinal) return false;
    ++FNext;
    return true;
  }
  bool Number(std::string s) {
    JsonNode n;
    n.kind = JsonNode::Number;
    n.text = std::move(s);
    return Put(std::move(n));
  }
  // Places a value in the current container (or as the root) and returns it.
  JsonNode* Place(JsonNode&& n) {
    if (FStack.empty()) {
      // A second top-level value has no place to go; the null result stops the parse.
      if (FRootSet) return nullptr;
      FRoot = std::move(n);
      FRootSet = true;
      return &FRoot;
    }
    JsonNode* parent = FStack.back();
    if (parent->kind == JsonNode::Object) {
      parent->keys.push_back(std::move(FPendingKey));
      n.keyReplaced = FPendingKeyReplaced;
      FPendingKeyReplaced = false;
    }
    parent->items.push_back(std::move(n));
    return &parent->items.back();
  }
  bool Put(JsonNode&& n) { return Place(std::move(n)) != nullptr; }
  bool Open(JsonNode::Kind kind) {
    // With 200 containers open, the 201st stops the parse. This also bounds the recursion of
    // EmitNode, AnyReplaced and NomRemplace, which go one call deeper per level.
    if (int(FStack.size()) >= JsonObject::kMaxDepth) return false;
    JsonNode n;
    n.kind = kind;
    JsonNode* placed = Place(std::move(n));
    if (!placed) return false;
    // The rows of a list are alike: room for as many members as the last one at this depth had.
    const std::size_t depth = FStack.size();
    // In {"rows":[{...},{...}]} the rows open at depth 2: a first row of 12 members sets FSizes[2]
    // to 12, and the second reserves 12 places at once.
    if (depth < FSizes.size() && FSizes[depth] > 0) {
      placed->items.reserve(FSizes[depth]);
      if (kind == JsonNode::Object) placed->keys.reserve(FSizes[depth]);
    }
    FStack.push_back(placed);
    return true;
  }
  bool Close() {
    if (FStack.empty()) return false;
    // The container being closed is still on the stack, so size minus one is the depth Open saw
    // before pushing it.
    const std::size_t depth = FStack.size() - 1;
    if (FSizes.size() <= depth) FSizes.resize(depth + 1, 0);
    // Capped so that one very long array does not make each later container at this depth reserve
    // as much.
    FSizes[depth] = std::min<std::size_t>(FStack.back()->items.size(), kMaxReserved);
    FStack.pop_back();
    return true;
  }

  JsonNode& FRoot;
  const std::vector<std::size_t>* FReplaced;
  std::size_t FStrings = 0, FNext = 0;
  bool FRootSet = false;
  std::vector<JsonNode*> FStack; // pointers stay valid: a container only grows while it is on top
  std::string FPendingKey;
  bool FPendingKeyReplaced = false;
  static constexpr std::size_t kMaxReserved = 64;
  std::vector<std::size_t> FSizes; // size of the last container closed at each depth
};

// Appends the quoted JSON string text of AText: runs of plain characters go in whole.
void AppendJsonQuoted(std::string& out, std::string_view AText) {
  out += '"';
  std::size_t debut = 0;
  for (std::size_t i = 0; i < AText.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(AText[i]);
    // Bytes from 0x80 up stay in the run, so UTF-8 goes out unescaped and unchecked. 0x7F is
    // escaped although JSON does not demand it.
    if (c >= 0x20 && c != 0x7F && c != '"' && c != '\\') continue;
    out.append(AText.data() + debut, i - debut);
    // The next run starts after the escaped character: for a"b, "a" goes out, then the escaped
    // quote, and debut is 2, so the last append writes "b".
    debut = i + 1;
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default: {
      // A backslash, "u", four digits and the final zero take 7 of the 8 bytes.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    }
    }
  }
  out.append(AText.data() + debut, AText.size() - debut);
  out += '"';
}

void EmitNode(const JsonNode& n, bool compact, int depth, std::string& out, std::size_t limit) {
  // The limit is tested between values, never inside one, so a long string goes in whole and the
  // text can end past the limit.
  if (out.size() >= limit) return;
  auto newline = [&](int d) {
    if (compact) return;
    out += '\n';
    out.append(std::size_t(d) * 2, ' ');
  };
  switch (n.kind) {
  case JsonNode::Null: out += "null"; break;
  case JsonNode::Bool: out += n.b ? "true" : "false"; break;
  case JsonNode::Number: out += n.text; break;
  case JsonNode::String: AppendJsonQuoted(out, n.text); break;
  case JsonNode::Array:
    if (n.items.empty()) {
      out += "[]";
      break;
    }
    out += '[';
    for (std::size_t i = 0; i < n.items.size(); ++i) {
      if (i) out += ',';
      newline(depth + 1);
      EmitNode(n.items[i], compact, depth + 1, out, limit);
      // Returns without the closing bracket, and so does each caller above, which keeps the output
      // a true prefix of the full text.
      if (out.size() >= limit) return;
    }
    newline(depth);
    out += ']';
    break;
  case JsonNode::Object:
    if (n.items.empty()) {
      out += "{}";
      break;
    }
    out += '{';
    for (std::size_t i = 0; i < n.items.size(); ++i) {
      if (i) out += ',';
      newline(depth + 1);
      AppendJsonQuoted(out, n.keys[i]);
      out += compact ? ":" : ": ";
      EmitNode(n.items[i], compact, depth + 1, out, limit);
      if (out.size() >= limit) return;
    }
    newline(depth);
    out += '}';
    break;
  }
}

constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of "\uXXXX" at APos (the backslash); -1 when it is not one.
int EscapeUnit(std::string_view AText, std::size_t APos) {
  // The length test comes first, so a position past the end gives -1 as well; MendStrings relies
  // on this when it looks for a second escape at i + 6.
  if (APos + 6 > AText.size() || AText[APos] != '\\' || AText[APos + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = APos + 2; k < APos + 6; ++k) {
    const int h = HexValue(AText[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Puts U+FFFD in place of the ill-formed UTF-8 and the lone surrogate escapes inside the
// strings of a text; AOrdinals gets the strings mended (keys and values in document order).
// False when there was nothing to mend.
bool MendStrings(std::string_view AText, std::string& AOut, std::vector<std::size_t>& AOrdinals) {
  AOut.clear();
  AOut.reserve(AText.size() + 16);
  // mended belongs to the current string and is cleared at each opening quote.
  bool inString = false, mended = false;
  std::size_t ordinal = 0;
  const std::size_t n = AText.size();
  for (std::size_t i = 0; i < n;) {
    const char ch = AText[i];
    if (!inString) {
      if (ch == '"') {
        inString = true;
        mended = false;
      }
      // Outside strings bytes are copied as they are, so a text with broken structure still fails
      // the second parse.
      AOut += ch;
      ++i;
      continue;
    }
    if (ch == '"') {
      if (mended) AOrdinals.push_back(ordinal);
      ++ordinal;
      inString = false;
      AOut += ch;
      ++i;
    } else if (ch == '\\') {
      const int unit = EscapeUnit(AText, i);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const int low = EscapeUnit(AText, i + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          AOut.append(AText.substr(i, 12));
          i += 12;
        } else {
          AOut += kReplacement;
          mended = true;
          i += 6;
        }
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        AOut += kReplacement;
        mended = true;
        i += 6;
      } else {
        // Taking the backslash with the character after it keeps an escaped quote from ending the
        // string. The minimum covers a text that stops right after a backslash.
        const std::size_t len = std::min<std::size_t>(unit >= 0 ? 6 : 2, n - i);
        AOut.append(AText.substr(i, len));
        i += len;
      }
    } else if (static_cast<unsigned char>(ch) < 0x80) {
      AOut += ch;
      ++i;
    } else {
      // A length of 0 marks ill-formed bytes; one U+FFFD then stands for the whole stretch of
      // invalid bytes skipped.
      std::size_t invalid = 1;
      const std::size_t len = Utf8Sequence(AText, i, invalid);
      if (len) {
        AOut.append(AText.substr(i, len));
        i += len;
      } else {
        AOut += kReplacement;
        mended = true;
        i += invalid;
      }
    }
  }
  return !AOrdinals.empty();
}

// Looks at the name the node stands under as well as at its content, at any depth.
bool AnyReplaced(const JsonNode& n) {
  if (n.replaced || n.keyReplaced) return true;
  for (const JsonNode& c : n.items)
    if (AnyReplaced(c)) return true;
  return false;
}

JsonNode EmptyObject() {
  JsonNode n;
  n.kind = JsonNode::Object;
  return n;
}

} // namespace

std::string JsonQuote(std::string_view AText) {
  std::string out;
  out.reserve(AText.size() + 2);
  AppendJsonQuoted(out, AText);
  return out;
}

JsonObject::JsonObject() : FRoot(std::make_unique<JsonNode>(EmptyObject())) {}
// The destructor and the moves are defined here because unique_ptr needs the complete JsonNode to
// delete it, and the header only declares that type.
JsonObject::~JsonObject() = default;
JsonObject::JsonObject(JsonObject&&) noexcept = default;
JsonObject& JsonObject::operator=(JsonObject&&) noexcept = default;

namespace {

bool Parse(std::string_view AText, JsonNode& ARoot, const std::vector<std::size_t>* AReplaced) {
  TreeBuilder builder(ARoot, AReplaced);
  try {
    // The last argument asks for a strict end: anything but white space after the top-level value
    // fails the parse.
    return json::sax_parse(AText.begin(), AText.end(), &builder, json::input_format_t::json, true);
  } catch (const std::exception&) {
    return false;
  }
}

} // namespace

bool JsonObject::Load(std::string_view AText) { return LoadText(AText, false); }

bool JsonObject::LoadWithReplacements(std::string_view AText) { return LoadText(AText, true); }

bool JsonObject::LoadText(std::string_view AText, bool AReplace) {
  FReplacements = false;
  auto root = std::make_unique<JsonNode>();
  bool ok = Parse(AText, *root, nullptr);
  if (!ok && AReplace) {
    // One bad byte in a bank's label must not make the whole text unreadable: mended only
    // when the parser refused it, so a sound text costs nothing more.
    std::string mended;
    std::vector<std::size_t> ordinals;
    if (MendStrings(AText, mended, ordinals)) {
      // A refused parse may have left the first tree partly filled, so the second starts from a
      // new one.
      root = std::make_unique<JsonNode>();
      ok = Parse(mended, *root, &ordinals);
      FReplacements = ok;
    }
  }
  // A sound text whose top level is an array or a plain value also ends here. The document held
  // before is dropped too, so a failed load never leaves old values to be read.
  if (!ok || root->kind != JsonNode::Object) {
    FReplacements = false;
    FRoot = std::make_unique<JsonNode>(EmptyObject());
    return false;
  }
  FRoot = std::move(root);
  return true;
}

bool JsonObject::ReplacedUnder(const std::string& APath) const {
  // Skips the walk through the tree when the last load mended nothing.
  if (!FReplacements) return false;
  const JsonNode* node = Find(APath);
  return node && AnyReplaced(*node);
}

bool JsonObject::ReplacedOutside(const std::string& AArrayMember) const {
  if (!FReplacements || !FRoot) return false;
  for (std::size_t i = 0; i < FRoot->items.size(); ++i) {
    const JsonNode& n = FRoot->items[i];
    // Tested before the array is skipped, so a mended name counts wherever it stands at the top
    // level.
    if (n.keyReplaced) return true;
    // Only an array is skipped; a member of that name holding another kind of value is still
    // searched.
    if (i < FRoot->keys.size() && FRoot->keys[i] == AArrayMember && n.kind == JsonNode::Array) continue;
    if (AnyReplaced(n)) return true;
  }
  return false;
}

void JsonObject::UpdateString(const std::string& AMember, const std::string& AValue) {
  for (std::size_t i = 0; i < FRoot->keys.size(); ++i)
    if (FRoot->keys[i] == AMember) {
      // A fresh node drops the old content and its replacement marks. AMember is compared whole,
      // so "a.b" is one name here and not a path.
      FRoot->items[i] = JsonNode{};
      FRoot->items[i].kind = JsonNode::String;
      FRoot->items[i].text = AValue;
      return;
    }
  JsonNode n;
  n.kind = JsonNode::String;
  n.text = AValue;
  FRoot->keys.push_back(AMember);
  FRoot->items.push_back(std::move(n));
}

std::string JsonObject::Emit(bool ACompact, std::size_t AMaxBytes) const {
  std::string out;
  if (AMaxBytes > 0) out.reserve(std::min<std::size_t>(AMaxBytes, std::size_t(1) << 20));
  // No text reaches npos in size, so it stands for no limit.
  EmitNode(*FRoot, ACompact, 0, out, AMaxBytes > 0 ? AMaxBytes : std::string::npos);
  return out;
}

// Path: members separated by ".", each optionally followed by "[n]", "[i]", "[j]" or "[k]".
const JsonNode* JsonObject::Find(const std::string& APath) const {
  // For "resources[i].id" with FI at 2: Member finds "resources", pos stops at 9 on the bracket,
  // items[2] is taken, pos passes the dot to 13, and Member finds "id". A name that itself holds
  // "." or "[" cannot be reached this way.
  const JsonNode* cur = FRoot.get();
  std::size_t pos = 0;
  const std::size_t n = APath.size();
  if (n == 0) return nullptr;
  while (pos <= n && cur) {
    std::size_t end = pos;
    while (end < n && APath[end] != '.' && APath[end] != '[') ++end;
    if (end > pos) {
      cur = cur->Member(std::string_view(APath).substr(pos, end - pos));
      if (!cur) return nullptr;
    } else if (pos != 0 || end >= n || APath[end] != '[') {
      return nullptr; // an empty member name
    }
    pos = end;
    // A loop, so that indexes can follow one another, as in "grid[i][j]".
    while (pos < n && APath[pos] == '[') {
      const std::size_t close = APath.find(']', pos);
      if (close == std::string::npos) return nullptr;
      const std::string idx = APath.substr(pos + 1, close - pos - 1);
      // Stays -1 for any index not understood, which the range test below refuses. Plain numbers
      // are held to nine digits, so std::stoll cannot overflow.
      long long index = -1;
      if (idx == "i") index = FI;
      else if (idx == "j") index = FJ;
      else if (idx == "k") index = FK;
      else if (!idx.empty() && idx.size() < 10 && idx.find_first_not_of("0123456789") == std::string::npos)
        index = std::stoll(idx);
      if (cur->kind != JsonNode::Array || index < 0 || std::size_t(index) >= cur->items.size())
        return nullptr;
      cur = &cur->items[std::size_t(index)];
      pos = close + 1;
    }
    if (pos >= n) return cur;
    // After a closing bracket only another index, a dot or the end is accepted: "a[0]b" finds
    // nothing.
    if (APath[pos] != '.') return nullptr;
    ++pos;
    // A path ending in a dot finds nothing, rather than the member before the dot.
    if (pos >= n) return nullptr;
  }
  return cur;
}

namespace {
// A value's text: a string's or a number's literal, "true" or "false"; empty for the others.
std::string_view TexteDuNoeud(const JsonNode* ANode) {
  if (!ANode) return {};
  switch (ANode->kind) {
  case JsonNode::String:
  case JsonNode::Number: return ANode->text;
  case JsonNode::Bool: return ANode->b ? "true" : "false";
  default: return {};
  }
}
} // namespace

// Copies the text, so the result outlives the tree, unlike the view TextOf returns.
std::string JsonObject::StringOf(const std::string& APath) const { return std::string(TexteDuNoeud(Find(APath))); }

bool JsonObject::BoolOf(const std::string& APath) const {
  const JsonNode* node = Find(APath);
  return node && node->kind == JsonNode::Bool && node->b;
}

JsonElement JsonObject::ElementOf(const std::string& AArrayPath, int AIndex) const {
  const JsonNode* a = Find(AArrayPath);
  // The negative test must come before the cast, which would turn -1 into a huge index.
  if (!a || a->kind != JsonNode::Array || AIndex < 0 || std::size_t(AIndex) >= a->items.size())
    return JsonElement(nullptr);
  return JsonElement(&a->items[std::size_t(AIndex)]);
}

std::string_view JsonElement::TextOf(std::string_view AMember) const {
  // AMember is a plain name, compared as it is, with no dots or indexes.
  return TexteDuNoeud(FNode ? FNode->Member(AMember) : nullptr);
}

bool JsonElement::BoolOf(std::string_view AMember) const {
  const JsonNode* node = FNode ? FNode->Member(AMember) : nullptr;
  return node && node->kind == JsonNode::Bool && node->b;
}

bool JsonElement::Replaced() const { return FNode && AnyReplaced(*FNode); }

namespace {
// The first member name mended at any depth under ANode; null when none.
const std::string* NomRemplace(const JsonNode& ANode) {
  for (std::size_t i = 0; i < ANode.items.size(); ++i) {
    // The name is tested before going down into its value, so an outer name is reported before one
    // nested inside it.
    if (ANode.kind == JsonNode::Object && ANode.items[i].keyReplaced) return &ANode.keys[i];
    if (const std::string* nom = NomRemplace(ANode.items[i])) return nom;
  }
  return nullptr;
}
} // namespace

std::string JsonElement::ReplacedAmong(std::initializer_list<std::string_view> AMembers) const {
  if (!FNode) return {};
  // The caller's order decides which member is reported, not the order in the document.
  for (std::string_view m : AMembers) {
    const JsonNode* node = FNode->Member(m);
    if (node && AnyReplaced(*node)) return std::string(m);
  }
  // Reached when no listed member was touched. A mended value under an unlisted member gives ""
  // unless some name was mended too; a mended name holds at least U+FFFD, so it cannot be mistaken
  // for "".
  const std::string* nom = NomRemplace(*FNode);
  return nom ? *nom : std::string();
}

int JsonObject::SizeOfArray(const std::string& APath) const {
  const JsonNode* node = Find(APath);
  // An empty array gives 0, so -1 stays distinct from it.
  if (!node || node->kind != JsonNode::Array) return -1;
  return int(node->items.size());
}

// A member written as null is present and gives true; IsNull tells it from one that is absent, for
// which both give false.
bool JsonObject::HasMember(const std::string& APath) const { return Find(APath) != nullptr; }

bool JsonObject::IsNull(const std::string& APath) const {
  const JsonNode* node = Find(APath);
  return node && node->kind == JsonNode::Null;
}

} // namespace qv

/*
 * Turns the text of a SOQL SELECT into a SoqlQuery and runs such a query over a store's records.
 * ParseSoql checks the length and hands the text to a Parser, which splits all of it into tokens
 * and then reads them from left to right with one token of lookahead, stopping at the first error.
 * RunSoql takes its candidates from an index when a filter allows it, or else from all records,
 * and tests the remaining filters on each. A query holds a pointer to its object and indexes into
 * that object's fields, so the schema it was parsed against must outlive it unchanged.
 */
#include "sim/salesforce/soql.h"

#include <cstdlib>

#include <fmt/format.h>

#include "sim/salesforce/ids.h"
#include "sim/text.h"

namespace sim {
namespace {

// UTF-8 characters: every byte but the continuation ones.
std::size_t Characters(std::string_view text) {
  std::size_t count = 0;
  // Continuation bytes have the form 10xxxxxx, which the mask turns into 0x80. An é, bytes C3 A9,
  // counts once: C3 gives 0xC0 and adds one, A9 gives 0x80 and adds nothing.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// Keywords have no kind of their own: they arrive as kIdent and are recognised by IsKeyword where
// the grammar expects them.
enum class Tok { kIdent, kString, kNumber, kComma, kEq, kNe, kOpen, kClose, kEnd };

struct Token {
  Tok kind;
  std::string text;  // identifier or number as written; string literal unescaped
  std::size_t pos;   // byte offset of the token's first character
};

// Good for one Parse call, as neither the tokens nor the position are reset. It keeps a view of
// the text and a reference to the schema, so both must outlive it.
class Parser {
 public:
  Parser(std::string_view text, const Schema& schema) : text_(text), schema_(schema) {}

  std::expected<SoqlQuery, SfError> Parse();

 private:
  SfError ErrorAt(std::size_t pos, std::string code, std::string message) const;
  std::optional<SfError> Tokenize();
  // Needs a completed Tokenize, whose closing kEnd token guarantees that there is an element to
  // return.
  const Token& Peek() const { return tokens_[next_]; }
  // Stays on the closing end token once it is reached.
  const Token& Take() {
    // The reference stays valid after next_ moves on, because tokens_ no longer changes once
    // parsing has begun.
    const Token& t = tokens_[next_];
    if (next_ + 1 < tokens_.size()) ++next_;
    return t;
  }
  // The kind is tested as well as the text, so the quoted string 'null' is not taken for the
  // keyword null.
  bool IsKeyword(const Token& t, std::string_view word) const {
    return t.kind == Tok::kIdent && EqualsIgnoreCase(t.text, word);
  }
  // The end token has no text of its own, so it is shown as <EOF>.
  SfError Unexpected(const Token& t) const {
    return ErrorAt(t.pos, "MALFORMED_QUERY",
                   fmt::format("unexpected token: {}", t.kind == Tok::kEnd ? "<EOF>" : t.text));
  }
  std::expected<int, SfError> ResolveField(const ObjectDef& object, const Token& t) const;
  std::expected<SoqlFilter, SfError> ParseCondition(const ObjectDef& object);
  std::expected<Value, SfError> ParseLiteral(const FieldDef& def, const Token& literal);

  std::string_view text_;
  const Schema& schema_;
  std::vector<Token> tokens_;
  std::size_t next_ = 0;
};

// Quotes the offending line with a caret under the position. For "SELECT Foo FROM X" and position
// 7 the caret follows seven spaces and the message says Row:1:Column:8. A position at the end of
// the text, as the end token has, is allowed.
SfError Parser::ErrorAt(std::size_t pos, std::string code, std::string message) const {
  std::size_t lineStart = 0;
  std::size_t row = 1;
  for (std::size_t i = 0; i < pos && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      lineStart = i + 1;
      ++row;
    }
  }
  std::size_t lineEnd = text_.find('\n', lineStart);
  std::string_view line = text_.substr(
      lineStart, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - lineStart);
  // Counted in bytes from 1, hence the one subtracted again for the padding.
  std::size_t column = pos - lineStart + 1;
  return {400, std::move(code),
          fmt::format("\n{}\n{}^\nERROR at Row:{}:Column:{}\n{}", line,
                      std::string(column - 1, ' '), row, column, message)};
}

// Fills tokens_ from the whole text before any grammar is checked, so a bad character or string
// near the end is reported ahead of a grammar error near the start.
std::optional<SfError> Parser::Tokenize() {
  std::size_t i = 0;
  auto isIdentChar = [](char c) {
    // The dot belongs to identifiers, so a path such as "A.B" is a single token and is later
    // looked up as one field name.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.';
  };
  while (true) {
    while (i < text_.size() &&
           (text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\n' || text_[i] == '\r')) {
      ++i;
    }
    if (i >= text_.size()) break;
    char c = text_[i];
    std::size_t start = i;
    if (c == ',') {
      tokens_.push_back({Tok::kComma, ",", start});
      ++i;
    } else if (c == '(' || c == ')') {
      tokens_.push_back({c == '(' ? Tok::kOpen : Tok::kClose, std::string(1, c), start});
      ++i;
    } else if (c == '=') {
      tokens_.push_back({Tok::kEq, "=", start});
      ++i;
    } else if (c == '!' && i + 1 < text_.size() && text_[i + 1] == '=') {
      tokens_.push_back({Tok::kNe, "!=", start});
      i += 2;
    } else if (c == '\'') {
      // Collected with escapes already resolved, so the length limit below counts \n as one
      // character and leaves out the quotes.
      std::string value;
      ++i;
      bool closed = false;
      while (i < text_.size()) {
        char d = text_[i];
        if (d == '\'') {
          closed = true;
          ++i;
          break;
        }
        if (d == '\\') {
          // A backslash as the very last character has nothing to escape; leaving the loop with
          // closed still false reports the string as unterminated.
          if (i + 1 >= text_.size()) break;
          char e = text_[i + 1];
          switch (e) {
            case 'n':
            case 'N':
              value += '\n';
              break;
            case 'r':
            case 'R':
              value += '\r';
              break;
            case 't':
            case 'T':
              value += '\t';
              break;
            case 'b':
            case 'B':
              value += '\b';
              break;
            case 'f':
            case 'F':
              value += '\f';
              break;
            case '"':
            case '\'':
            case '\\':
              value += e;
              break;
            // Wildcard escapes keep their backslash outside LIKE.
            case '_':
            case '%':
              value += '\\';
              value += e;
              break;
            default:
              // The message quotes the literal as written up to the backslash, not the unescaped
              // value.
              return ErrorAt(i, "MALFORMED_QUERY",
                             fmt::format("Invalid string literal '{}'. Illegal escape sequence "
                                         "'\\{}'",
                                         text_.substr(start + 1, i - start - 1), e));
          }
          // Steps over the escaped character too, so that an escaped quote does not end the
          // literal.
          i += 2;
          continue;
        }
        value += d;
        ++i;
      }
      if (!closed) {
        return ErrorAt(start, "MALFORMED_QUERY",
                       fmt::format("unterminated string literal: {}", text_.substr(start)));
      }
      // Salesforce documents the limit but not its error; this text names it.
      if (Characters(value) > kMaxSoqlLiteralCharacters) {
        return ErrorAt(start, "MALFORMED_QUERY",
                       fmt::format("String literal too long: at most {} characters in a string "
                                   "literal of a WHERE clause",
                                   kMaxSoqlLiteralCharacters));
      }
      tokens_.push_back({Tok::kString, std::move(value), start});
    } else if ((c >= '0' && c <= '9') || c == '-') {
      // The first character may be a minus sign, so it is taken before the loop, which accepts
      // digits and dots in any number. "1.2.3" or a lone "-" thus becomes a number token, and the
      // code that uses it must check its form.
      ++i;
      while (i < text_.size() && ((text_[i] >= '0' && text_[i] <= '9') || text_[i] == '.')) ++i;
      tokens_.push_back({Tok::kNumber, std::string(text_.substr(start, i - start)), start});
    } else if (isIdentChar(c)) {
      while (i < text_.size() && isIdentChar(text_[i])) ++i;
      tokens_.push_back({Tok::kIdent, std::string(text_.substr(start, i - start)), start});
    } else {
      return ErrorAt(start, "MALFORMED_QUERY", fmt::format("unexpected token: {}", c));
    }
  }
  // Parse relies on this token: it stops Take from running past the end and gives errors at the
  // end of the text a position.
  tokens_.push_back({Tok::kEnd, "", text_.size()});
  return std::nullopt;
}

// The index refers to this object's fields in the parser's schema, so a field that the
// organisation was left without is refused like an unknown one.
std::expected<int, SfError> Parser::ResolveField(const ObjectDef& object, const Token& t) const {
  int index = FindField(object, t.text);
  if (index < 0) {
    return std::unexpected(ErrorAt(
        t.pos, "INVALID_FIELD",
        fmt::format("No such column '{}' on entity '{}'. If you are attempting to use a custom "
                    "field, be sure to append the '__c' after the custom field name. Please "
                    "reference your WSDL or the describe call for the appropriate names.",
                    t.text, object.name)));
  }
  return index;
}

// Yields a null, a string or a double, the three kinds that Equal can compare. A date-time field
// accepts only null.
std::expected<Value, SfError> Parser::ParseLiteral(const FieldDef& def, const Token& literal) {
  bool textual = def.kind == FieldKind::kText || def.kind == FieldKind::kId ||
                 def.kind == FieldKind::kReference;
  if (IsKeyword(literal, "null")) return Value{};
  if (literal.kind == Tok::kString && textual) {
    // Id and reference fields refuse text that does not look like an id. An empty string is let
    // through, to become null below.
    if (def.kind != FieldKind::kText && !literal.text.empty() && !LooksLikeId(literal.text)) {
      return std::unexpected(ErrorAt(literal.pos, "INVALID_QUERY_FILTER_OPERATOR",
                                     fmt::format("invalid ID field: {}", literal.text)));
    }
    if (literal.text.empty()) return Value{};  // '' means null
    return Value{literal.text};
  }
  if (literal.kind == Tok::kNumber && def.kind == FieldKind::kNumber) {
    char* end = nullptr;
    double number = std::strtod(literal.text.c_str(), &end);
    // strtod stops at the first character it cannot use: for "1.2.3" it ends after "1.2", and for
    // "-" it does not move. Either way the end differs from the token's end and the token is
    // refused.
    if (end != literal.text.c_str() + literal.text.size()) {
      return std::unexpected(Unexpected(literal));
    }
    return Value{number};
  }
  // Commas, brackets, bare words and the end of the text are grammar errors. What remains is a
  // string or number of the wrong type for the field, which gets the message naming the type.
  if (literal.kind != Tok::kString && literal.kind != Tok::kNumber) {
    return std::unexpected(Unexpected(literal));
  }
  std::string_view type = def.kind == FieldKind::kNumber     ? "double"
                          : def.kind == FieldKind::kDateTime ? "dateTime"
                                                             : "string";
  std::string_view quoting =
      textual ? "should be enclosed in quotes" : "should not be enclosed in quotes";
  return std::unexpected(
      ErrorAt(literal.pos, "INVALID_FIELD",
              fmt::format("value of filter criterion for field '{}' must be of type {} and {}",
                          def.name, type, quoting)));
}

// Reads one condition: a field, then = or != with a single literal, or IN or NOT IN with a
// bracketed list. Both forms become a list of literals and a negated flag, so != is stored as a
// NOT IN of one value.
std::expected<SoqlFilter, SfError> Parser::ParseCondition(const ObjectDef& object) {
  const Token& name = Take();
  if (name.kind != Tok::kIdent) return std::unexpected(Unexpected(name));
  auto field = ResolveField(object, name);
  if (!field) return std::unexpected(field.error());
  const FieldDef& def = object.fields[*field];
  SoqlFilter filter{*field, false, {}};

  bool list = false;
  if (IsKeyword(Peek(), "not")) {
    Take();
    // NOT is accepted only as part of NOT IN; it cannot negate a whole condition.
    if (!IsKeyword(Peek(), "in")) return std::unexpected(Unexpected(Peek()));
    filter.negated = true;
  }
  if (IsKeyword(Peek(), "in")) {
    Take();
    list = true;
  }
  if (!list) {
    const Token& op = Take();
    if (op.kind != Tok::kEq && op.kind != Tok::kNe) return std::unexpected(Unexpected(op));
    filter.negated = op.kind == Tok::kNe;
    auto value = ParseLiteral(def, Take());
    if (!value) return std::unexpected(value.error());
    filter.literals.push_back(std::move(*value));
    return filter;
  }
  if (Peek().kind != Tok::kOpen) return std::unexpected(Unexpected(Peek()));
  Take();
  // A literal is read before any closing bracket is looked for, so an empty list and a trailing
  // comma are both refused, and a list that gets through holds at least one literal.
  while (true) {
    auto value = ParseLiteral(def, Take());
    if (!value) return std::unexpected(value.error());
    filter.literals.push_back(std::move(*value));
    const Token& next = Take();
    if (next.kind == Tok::kClose) break;
    if (next.kind != Tok::kComma) return std::unexpected(Unexpected(next));
  }
  return filter;
}

// Takes SELECT, FROM, WHERE and LIMIT in that order, the last two being optional.
std::expected<SoqlQuery, SfError> Parser::Parse() {
  if (auto error = Tokenize()) return std::unexpected(*error);
  SoqlQuery query;
  if (!IsKeyword(Peek(), "select")) return std::unexpected(Unexpected(Peek()));
  Take();
  // The columns are kept as tokens for now, since they cannot be resolved until FROM has named the
  // object. The tokens also keep their positions for error messages.
  std::vector<Token> selected;
  while (true) {
    const Token& t = Take();
    // FROM is an identifier to the tokenizer, so without this test "SELECT FROM X" would take it
    // for a column.
    if (t.kind != Tok::kIdent || IsKeyword(t, "from")) return std::unexpected(Unexpected(t));
    selected.push_back(t);
    if (Peek().kind != Tok::kComma) break;
    Take();
  }
  if (!IsKeyword(Peek(), "from")) return std::unexpected(Unexpected(Peek()));
  Take();
  const Token& objectName = Take();
  if (objectName.kind != Tok::kIdent) return std::unexpected(Unexpected(objectName));
  query.object = schema_.Find(objectName.text);
  if (query.object == nullptr) {
    return std::unexpected(ErrorAt(
        objectName.pos, "INVALID_TYPE",
        fmt::format("sObject type '{}' is not supported. If you are attempting to use a custom "
                    "object, be sure to append the '__c' after the entity name. Please reference "
                    "your WSDL or the describe call for the appropriate names.",
                    objectName.text)));
  }
  for (const Token& t : selected) {
    auto field = ResolveField(*query.object, t);
    if (!field) return std::unexpected(field.error());
    // Compared by index, not by spelling, so "Id, id" counts as a duplicate: both resolve to 0.
    for (int seen : query.fields) {
      if (seen == *field) {
        return std::unexpected(
            ErrorAt(t.pos, "MALFORMED_QUERY", fmt::format("duplicate field selected: {}", t.text)));
      }
    }
    query.fields.push_back(*field);
  }
  if (IsKeyword(Peek(), "where")) {
    Take();
    while (true) {
      auto filter = ParseCondition(*query.object);
      if (!filter) return std::unexpected(filter.error());
      query.filters.push_back(std::move(*filter));
      // Conditions are joined by AND alone. An OR ends the loop and is refused as an unexpected
      // token by the final check.
      if (!IsKeyword(Peek(), "and")) break;
      Take();
    }
  }
  if (IsKeyword(Peek(), "limit")) {
    Take();
    const Token& n = Take();
    // Number tokens may hold a sign or dots, so "-5" and "2.5" are turned away here. Nine digits
    // at most, up to 999999999, keep stoll from overflowing.
    bool digits =
        n.kind == Tok::kNumber && n.text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || n.text.size() > 9) return std::unexpected(Unexpected(n));
    query.limit = std::stoll(n.text);
  }
  // Whatever has not been consumed by now, such as an ORDER BY, is an error and is not silently
  // ignored.
  if (Peek().kind != Tok::kEnd) return std::unexpected(Unexpected(Peek()));
  return query;
}

// Compares a stored value with one literal as ParseLiteral makes them. A null literal equals only
// a stored null.
bool Equal(const ObjectDef& object, int field, const Value& stored, const Value& literal) {
  if (std::holds_alternative<std::monostate>(literal)) {
    return std::holds_alternative<std::monostate>(stored);
  }
  if (const std::string* text = std::get_if<std::string>(&literal)) {
    const std::string* have = std::get_if<std::string>(&stored);
    if (have == nullptr) return false;
    // Plain text is compared without regard to case. Ids and references are compared by what
    // IdBody returns for each side.
    if (object.fields[field].kind == FieldKind::kText) return EqualsIgnoreCase(*have, *text);
    return IdBody(*have) == IdBody(*text);
  }
  // By now the literal can only be a double. A stored integer is converted first, so a stored 5
  // equals the literal 5.0; a stored null or text equals no number.
  double want = std::get<double>(literal);
  if (const std::int64_t* i = std::get_if<std::int64_t>(&stored)) {
    return static_cast<double>(*i) == want;
  }
  if (const double* d = std::get_if<double>(&stored)) return *d == want;
  return false;
}

bool Matches(const ObjectDef& object, const Record& record, const SoqlFilter& filter) {
  const Value& stored = record.values[filter.field];
  bool equal = false;
  for (const Value& literal : filter.literals) {
    if (Equal(object, filter.field, stored, literal)) {
      equal = true;
      break;
    }
  }
  // Without negation one equal literal is enough; with it none may be equal. A record with a null
  // field therefore passes != 'x', as null does not equal 'x'.
  return equal != filter.negated;
}

// A filter that an index answers: equality with non-null texts on a text, id
// or reference field.
bool Indexable(const ObjectDef& object, const SoqlFilter& filter) {
  FieldKind kind = object.fields[filter.field].kind;
  if (filter.negated ||
      (kind != FieldKind::kText && kind != FieldKind::kId && kind != FieldKind::kReference)) {
    return false;
  }
  // One null in the list, also when written as '', rules the index out, because the lookup in
  // RunSoql takes only texts.
  for (const Value& literal : filter.literals) {
    if (!std::holds_alternative<std::string>(literal)) return false;
  }
  return true;
}

}  // namespace

std::expected<SoqlQuery, SfError> ParseSoql(std::string_view text, const Schema& schema) {
  // Checked before any parsing, and in characters, so accented letters count once although they
  // take more bytes.
  if (Characters(text) > kMaxSoqlCharacters) {
    return std::unexpected(
        SfError{400, "MALFORMED_QUERY",
                fmt::format("Query too long: at most {} characters in a SOQL statement",
                            kMaxSoqlCharacters)});
  }
  return Parser(text, schema).Parse();
}

// Returns positions in store.Records(object), in the order of the candidates. The store must lay
// out its records by the same fields as the query's schema, since filters address values by index.
std::vector<std::size_t> RunSoql(const SoqlQuery& query, Store& store) {
  const ObjectDef& object = *query.object;
  const SoqlFilter* indexed = nullptr;
  // Only the first filter that qualifies uses the index. Filters are joined by AND, so any one of
  // them may narrow the candidates while the others are tested record by record.
  for (const SoqlFilter& filter : query.filters) {
    if (Indexable(object, filter)) {
      indexed = &filter;
      break;
    }
  }
  const std::vector<Record>& records = store.Records(object);
  std::vector<std::size_t> candidates;
  if (indexed != nullptr) {
    std::vector<std::string_view> keys;
    // The keys are views of strings inside the query, which stays alive and unchanged throughout
    // the call.
    for (const Value& literal : indexed->literals) keys.push_back(std::get<std::string>(literal));
    candidates = store.FindEqual(object, indexed->field, keys);
  } else {
    candidates.resize(records.size());
    // Without an index every position is a candidate, so the loop below serves both cases.
    for (std::size_t i = 0; i < candidates.size(); ++i) candidates[i] = i;
  }
  std::vector<std::size_t> out;
  for (std::size_t position : candidates) {
    // Tested before each candidate and counting only the records kept, so LIMIT 0 returns nothing
    // and a full result stops the scan early.
    if (query.limit && static_cast<std::int64_t>(out.size()) >= *query.limit) break;
    bool keep = true;
    for (const SoqlFilter& filter : query.filters) {
      // The indexed filter is recognised by its address and not tested again. FindEqual must
      // therefore apply the same rules of equality as Equal, or the result would depend on whether
      // an index was used.
      if (&filter != indexed) keep = keep && Matches(object, records[position], filter);
    }
    if (keep) out.push_back(position);
  }
  return out;
}

}  // namespace sim

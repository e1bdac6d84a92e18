/*
 * Works out a variable's final value from the raw text right of the separator. The text is
 * trimmed, then its outer quotes decide the rest: single quotes keep the content literal, double
 * quotes allow escapes and references, and no quotes allow references only. Each rewriting step is
 * one pass of a shared regular expression replacer, so replaced text is not matched again within
 * that pass.
 */
#include <string>
#include <string_view>
#include <vector>

#include "envfile/envfile_internal.h"
#include "envfile/patterns_internal.h"

namespace envfile {
namespace {

using Groups = std::vector<re2::StringPiece>;

// Replaces every match, left to right without overlap, by replace(groups);
// group 0 is the whole match.
template <class Replace>
std::string replaceAll(std::string_view text, const RE2& re, Replace&& replace) {
  Groups groups(re.NumberOfCapturingGroups() + 1);
  std::string out;
  std::size_t pos = 0;
  while (pos <= text.size() &&
         re.Match(text, pos, text.size(), RE2::UNANCHORED, groups.data(), groups.size())) {
    const std::size_t start = groups[0].data() - text.data();
    const std::size_t end = start + groups[0].size();
    out.append(text.substr(pos, start - pos));
    out += replace(groups);
    if (end == start) {
      // An empty match would be found again: step over one byte.
      if (end < text.size()) out += text[end];
      pos = end + 1;
    } else {
      pos = end;
    }
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

std::string unescapeDoubleQuoted(std::string_view value) {
  // Matching whole pairs keeps an escaped backslash together: in \\n the first two characters form
  // a pair, so the n stays a letter and the second pass leaves \n as two characters.
  const std::string escaped = replaceAll(value, escapeRegex, [](const Groups& g) -> std::string {
    if (g[0][1] == 'n') return "\n";
    if (g[0][1] == 'r') return "\r";
    return std::string(g[0]);
  });
  return replaceAll(escaped, unescapeCharsRegex, [](const Groups& g) { return std::string(g[1]); });
}

}  // namespace

std::string parseValue(std::string_view raw, const EnvMap& env) {
  const std::string_view value = TrimSpace(raw);
  if (value.size() <= 1) return std::string(value);

  const bool singleQuoted = RE2::PartialMatch(value, singleQuotesRegex);
  const bool doubleQuoted = RE2::PartialMatch(value, doubleQuotesRegex);
  std::string_view inner = value;
  if (singleQuoted || doubleQuoted) inner = value.substr(1, value.size() - 2);

  if (singleQuoted) return std::string(inner);
  // Escapes go first, so backslashes inside an inserted value stay untouched. \$ survives that
  // step, and expandVariables then drops its backslash and keeps the dollar sign.
  if (doubleQuoted) return expandVariables(unescapeDoubleQuoted(inner), env);
  return expandVariables(inner, env);
}

std::string expandVariables(std::string_view value, const EnvMap& env) {
  return replaceAll(value, expandVarRegex, [&](const Groups& g) -> std::string {
    // \$NAME and $(NAME) stay as written, less their first character.
    if (!g[1].empty() || !g[3].empty()) return std::string(g[0].substr(1));
    if (!g[4].empty()) {
      const auto found = env.find(std::string(g[4]));
      // Only earlier lines count, not the process environment: with A=1 alone, ${A}-$B becomes
      // "1-".
      return found == env.end() ? std::string() : found->second;
    }
    return std::string(g[0]);
  });
}

}  // namespace envfile
